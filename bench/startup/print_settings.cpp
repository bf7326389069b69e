// Prints the start-up and memory settings the app's GTK layer applies, one
// "name: value" a line, for the header of bench/run-startup.
#include "platform/gtk/performance_settings.hpp"

#include <cstdio>

int main()
{
    for (const auto& [name, value] : korvane::platform::gtk::performance_settings_in_use())
        std::printf("%s: %s\n", name.c_str(), value.c_str());
    return 0;
}
