#pragma once

// Texts of this module that users see, the launcher's included, in one place
// so tests can compare them exactly. (Everything else here is silent by
// design: a link that does not route, a failed handoff and every window error
// leave no message, and the token of a sign-in link is never written
// anywhere.)

#include <string_view>

namespace korvane::links::messages {

// The launcher could not run the application beside it; the path and the
// system's reason follow.
inline constexpr std::string_view application_not_runnable = "cannot run the application at ";

// The launcher's --help, for a copy that installs and updates itself (a
// bundle, make install).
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

// The launcher's --help in a copy a package manager owns: it offers no user
// install, which needs a bundle.
inline constexpr std::string_view usage_package_managed =
    "Usage: korvane-desktop [ADDRESS | korvane://auth/callback?token=...]\n"
    "       korvane-desktop --help | --version\n"
    "\n"
    "Opens the Korvane studio in its own window, or brings the running window\n"
    "to the front. ADDRESS is a page on the studio to start on; a korvane: link\n"
    "signs the window in.\n"
    "\n"
    "  --help       show this help\n"
    "  --version    show the version\n";

// Followed by the bundle directory.
inline constexpr std::string_view not_a_bundle = "korvane: --install and --uninstall need an unpacked Korvane bundle; "
                                                 "there is no install.sh in ";

}  // namespace korvane::links::messages
