/*
 * Finds the executable's directory, loads a shared object from there and returns the address of
 * one symbol in it.
 */
#include "system/module.hpp"

#include "system/executable.hpp"

#include <dlfcn.h>

namespace korvane::system {

Result<const void*> open_module_beside_executable(const std::string& relative_path, const char* symbol)
{
    auto executable = executable_path();
    if (!executable) return std::unexpected(executable.error());
    // Keeps the slash: /opt/bin/app with lib/m.so gives /opt/bin/lib/m.so. A name containing a
    // slash makes dlopen skip its search path.
    const std::string path = executable->substr(0, executable->rfind('/') + 1) + relative_path;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return fail(reason ? reason : "unknown error");
    }
    const void* address = ::dlsym(handle, symbol);
    if (!address) {
        const char* reason = ::dlerror();
        return fail(reason ? reason : "unknown error");
    }
    return address;
}

}  // namespace korvane::system
