#pragma once

// Outside text (a URL, a command name sent by a page) put into a one-line
// description a person reads as text (a page's error, a dialog): valid
// UTF-8, their language's characters kept, no line breaks, no control
// characters. For a log line quoting raw bytes see text/log_line.hpp.

#include <string>
#include <string_view>

namespace korvane::text {

// Ill-formed UTF-8 becomes U+FFFD; C0 controls and DEL are written "\xHH",
// C1 controls and the line and paragraph separators "\uHHHH". Everything
// else is unchanged.
std::string line_for_display(std::string_view outside);

}  // namespace korvane::text
