#pragma once

// Outside text (a feed's keys, a parser's echo of the feed, an archive's
// entry names) as it may appear inside an error description that ends in a
// log line: one line of printable ASCII, each byte recoverable. For text a
// person reads in a page or dialog see text/display_line.hpp.

#include <string>
#include <string_view>

namespace korvane::text {

// Printable ASCII is kept, except the backslash; every other byte (control
// characters, DEL, bytes from 0x80 up, the backslash) is written \xNN, so the
// description stays one line and an escape cannot be forged.
std::string line_for_log(std::string_view text);

}  // namespace korvane::text
