// korvane-desktop: the program users start. A second launch is handed to the
// running copy here, within milliseconds, before the GTK and WebKit libraries
// (well over a hundred shared objects) are even loaded; every other launch
// becomes the application itself, which runs the complete single-instance
// check again as its first facility. Its command line reaches the
// application through an inherited memory file, never the application's argv.
// Keep this file free of anything heavy: it links only the guard, the OS
// layer and the C++ runtime.

#include "config/app_context.hpp"
#include "config/messages.hpp"
#include "config/shell_config.hpp"
#include "links/launcher/options.hpp"
#include "links/launch_arguments.hpp"
#include "links/messages.hpp"
#include "links/single_instance.hpp"
#include "startup_trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Where the application lies: beside this launcher, in a bundle and in a
// build tree alike. Never looked up on PATH or from the environment.
constexpr const char* application_name = KORVANE_INSTALLED_APPLICATION;

}  // namespace

int main(int argc, char** argv)
{
    using namespace korvane;
    startup_trace::mark("launcher");
    if (const auto option = links::launcher::launcher_option(argc, argv); option != links::launcher::Option::none)
        return links::launcher::run_launcher_option(option);
    const std::vector<std::string> arguments(argv, argv + argc);
    if (links::InstanceGuard::try_hand_off({std::string(config::app_identifier)}, arguments,
                                           links::current_working_directory()))
        return 0;

    // The command line goes to the application through an inherited file, so
    // that a sign-in link's token never shows in its command line. Should the
    // file not be made (no memory), argv carries it as before.
    auto passed = links::pass_launch_arguments(arguments);

    std::string path = links::launcher::bundle_directory() + application_name;
    if (passed) {
        char* const application_argv[] = {path.data(), passed->option.data(), nullptr};
        ::execv(path.c_str(), application_argv);
    } else {
        ::execv(path.c_str(), argv);
    }
    const int error = errno;
    const std::string line = std::string(config::messages::start_failure_prefix) +
                             std::string(links::messages::application_not_runnable) + path + " (" +
                             std::strerror(error) + ")\n";
    std::fputs(line.c_str(), stderr);
    return config::start_failure_exit_status;
}
