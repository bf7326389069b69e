#pragma once

// Texts of this module that users see, in one place so tests can compare them
// exactly. (Everything else here is silent by design: a link that does not
// route, a failed handoff and every window error leave no message, and the
// token of a sign-in link is never written anywhere.)

#include <string_view>

namespace korvane::links::messages {

// The launcher could not run the application beside it; the path and the
// system's reason follow.
inline constexpr std::string_view application_not_runnable = "cannot run the application at ";

}  // namespace korvane::links::messages
