#pragma once

// The few options the launcher answers itself, before any handoff: they open
// no window and never reach a running copy. Any other first argument keeps
// its meaning (a start address or a sign-in link).

#include <string>

namespace korvane::links::launcher {

// The directory of the running launcher, with its trailing slash, through
// every symbolic link (a system install starts it as
// <prefix>/bin/korvane-desktop); empty when the system cannot tell.
std::string bundle_directory();

enum class Option { none, help, version, install, uninstall };

// The option named by the first argument, if it names one.
Option launcher_option(int argc, const char* const* argv);

// Answers `option` (not none): prints the usage or the version, or hands
// --install and --uninstall to the bundle's install.sh, which runs in this
// process's place. Returns the exit status when it returns at all.
int run_launcher_option(Option option);

}  // namespace korvane::links::launcher
