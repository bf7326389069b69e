// For bench/run-startup: prints the start-up and memory settings the app's
// GTK layer applies, one "name: value" a line; with --page-object-script,
// the app's document-start script instead, so that the floor program runs
// the very same one.
#include "build_settings.hpp"
#include "platform/gtk/performance_settings.hpp"
#include "shell/page_object.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--page-object-script") {
        std::fputs(korvane::shell::page_object_script(korvane::build::version).c_str(), stdout);
        return 0;
    }
    for (const auto& [name, value] : korvane::platform::gtk::performance_settings_in_use())
        std::printf("%s: %s\n", name.c_str(), value.c_str());
    return 0;
}
