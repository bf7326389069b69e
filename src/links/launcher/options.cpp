/*
 * Handles the launcher options that finish without starting the application. The first argument
 * selects an option, and running it yields the exit status. Installing and uninstalling differ:
 * when exec succeeds, the shell replaces this process and its status is the one the caller sees.
 */
#include "links/launcher/options.hpp"

#include "config/package_identity.hpp"
#include "links/messages.hpp"
#include "system/executable.hpp"

#include <build_settings.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace korvane::links::launcher {

// Keeps the trailing slash so that a file name can be appended directly: "/opt/k/app" gives
// "/opt/k/". The result is empty when the executable's path cannot be found.
std::string bundle_directory()
{
    const auto path = system::executable_path();
    if (!path) return {};
    return path->substr(0, path->rfind('/') + 1);
}

namespace {

// Success only when everything written reached standard output.
int print(const std::string& text)
{
    // fputs may only fill the buffer, so a full disk can first show at the flush; both results
    // count.
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

int run_install_script(const char* option)
{
    const std::string directory = bundle_directory();
    const std::string script = directory + "install.sh";
    // The empty directory is ruled out first, as a bare "install.sh" would be looked up in the
    // working directory.
    if (!directory.empty() && ::access(script.c_str(), R_OK) == 0) {
        const char* const argv[] = {"sh", script.c_str(), option, nullptr};
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        const std::string line = "korvane: cannot run /bin/sh (" + std::string(std::strerror(errno)) + ")\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }
    const std::string line = std::string(messages::not_a_bundle) + (directory.empty() ? "?" : directory) + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

}  // namespace

Option launcher_option(int argc, const char* const* argv)
{
    // Only the first argument is compared, and exactly, so "--help" in second place gives none.
    if (argc < 2 || argv[1] == nullptr) return Option::none;
    const std::string_view first = argv[1];
    if (first == "--help") return Option::help;
    if (first == "--version") return Option::version;
    if (first == "--install") return Option::install;
    if (first == "--uninstall") return Option::uninstall;
    return Option::none;
}

int run_launcher_option(Option option)
{
    switch (option) {
    case Option::help:
        return print(std::string(build::self_update ? messages::usage : messages::usage_package_managed));
    case Option::version:
        return print(std::string(config::package_name) + " " + std::string(build::version) + "\n");
    case Option::install:
        return run_install_script("--install");
    case Option::uninstall:
        return run_install_script("--uninstall");
    case Option::none:
        break;
    }
    return 0;
}

}  // namespace korvane::links::launcher
