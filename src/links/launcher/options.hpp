#pragma once

// The few options the launcher answers itself, before any handoff: they open
// no window and never reach a running copy. Any other first argument keeps
// its meaning (a start address or a sign-in link).

#include <string_view>

namespace korvane::links::launcher {

enum class Option { none, help, version, install, uninstall };

// The option named by the first argument, if it names one.
Option launcher_option(int argc, const char* const* argv);

// Answers `option` (not none): prints the usage or the version, or hands
// --install and --uninstall to the bundle's install.sh, which runs in this
// process's place. Returns the exit status when it returns at all.
int run_launcher_option(Option option);

namespace text {

inline constexpr std::string_view usage = "Usage: korvane-desktop [ADDRESS | korvane://auth/callback?token=...]\n"
                                          "       korvane-desktop --install | --uninstall | --help | --version\n"
                                          "\n"
                                          "Opens the Korvane studio in its own window, or brings the running window\n"
                                          "to the front. ADDRESS is a page on the studio to start on; a korvane: link\n"
                                          "signs the window in.\n"
                                          "\n"
                                          "  --install    add Korvane to your applications menu and make it open\n"
                                          "               korvane: links, for you only (from an unpacked bundle)\n"
                                          "  --uninstall  undo --install\n"
                                          "  --help       show this help\n"
                                          "  --version    show the version\n";

// Followed by the bundle directory.
inline constexpr std::string_view not_a_bundle = "korvane: --install and --uninstall need an unpacked Korvane bundle; "
                                                 "there is no install.sh in ";

}  // namespace text

}  // namespace korvane::links::launcher
