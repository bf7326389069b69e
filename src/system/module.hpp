#pragma once

// A module of the program's own (a shared object beside the executable,
// never from a search path), opened once and never closed: what it starts
// may outlive any caller. macOS: dlopen and dlsym alike.

#include "error.hpp"

#include <string>

namespace korvane::system {

// The address of `symbol` in the module at `relative_path` from the
// executable's directory; the error is the loader's own description (it
// names the path: callers make it one line).
Result<const void*> open_module_beside_executable(const std::string& relative_path, const char* symbol);

}  // namespace korvane::system
