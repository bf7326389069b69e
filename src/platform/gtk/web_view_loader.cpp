#include "platform/gtk/web_view.hpp"

#include "startup_trace.hpp"
#include "system/executable.hpp"
#include "text/display_line.hpp"

#include <dlfcn.h>

#include <string>

namespace korvane::platform::gtk {
namespace {

// The loader's own words, kept to one line.
std::string one_line(const char* text)
{
    return text::line_for_display(text ? text : "unknown error");
}

// OS layer: the module from beside the executable, never from a search path.
Result<const WebViewModule*> load()
{
    auto executable = system::executable_path();
    if (!executable) return fail(std::string(web_view_load_error) + executable.error().description);
    const std::string path = executable->substr(0, executable->rfind('/') + 1) + web_view_module_file;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(std::string(web_view_load_error) + one_line(::dlerror()));
    const auto* module = static_cast<const WebViewModule*>(::dlsym(handle, web_view_module_symbol));
    if (!module) return fail(std::string(web_view_load_error) + one_line(::dlerror()));
    if (module->interface_version != web_view_interface_version)
        return fail(std::string(web_view_load_error) + path + " is of another build");
    startup_trace::mark("webkit-loaded");
    // Never closed: WebKit's processes and threads outlive any window.
    return module;
}

}  // namespace

Result<const WebViewModule*> web_view_module()
{
    static const Result<const WebViewModule*> module = load();
    return module;
}

}  // namespace korvane::platform::gtk
