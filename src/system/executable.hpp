#pragma once

// The path of the running executable, symbolic links resolved, as the kernel
// knows it (Linux: the /proc/self/exe link). macOS: _NSGetExecutablePath,
// then realpath.

#include "error.hpp"

#include <string>

namespace korvane::system {

// The error is the system's description of why the path cannot be read.
Result<std::string> executable_path();

}  // namespace korvane::system
