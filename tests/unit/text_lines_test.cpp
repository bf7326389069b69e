// Outside text put into a one-line description: for a person reading it,
// and for a log.

#include "text/display_line.hpp"
#include "text/log_line.hpp"

#include <gtest/gtest.h>

namespace korvane::text {
namespace {

TEST(OneLine, ControlsAndSeparatorsAreEscapedTheRestKept)
{
    const struct {
        std::string_view outside;
        std::string_view line;
    } cases[] = {
        {"plugin:updater|check", "plugin:updater|check"},
        {"a\nb\r\nc", "a\\x0Ab\\x0D\\x0Ac"},
        {std::string_view("nul\0end", 7), "nul\\x00end"},
        {"tab\tdel\x7F", "tab\\x09del\\x7F"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {"c1\xC2\x85next", "c1\\u0085next"},  // NEL
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},     // U+00A0 is not a control
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        {"\xE2\x80\xA7", "\xE2\x80\xA7"},  // U+2027 is kept
        {"caf\xC3\xA9 \xF0\x9F\x8E\xA8", "caf\xC3\xA9 \xF0\x9F\x8E\xA8"},
        {"bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
        {"\xE2\x80", "\xEF\xBF\xBD"},  // a truncated separator
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.outside)));
        EXPECT_EQ(line_for_display(c.outside), c.line);
    }
}

TEST(LogLine, EveryByteOutsidePrintableAsciiAndTheBackslashIsEscaped)
{
    const struct {
        std::string_view outside;
        std::string_view line;
    } cases[] = {
        {"top/a-b_c.txt", "top/a-b_c.txt"},
        {"a\nb\r\nc", "a\\x0ab\\x0d\\x0ac"},
        {std::string_view("nul\0end", 7), "nul\\x00end"},
        {"tab\tdel\x7F", "tab\\x09del\\x7f"},
        {"\x1b[2J", "\\x1b[2J"},
        // A backslash of its own is escaped too, so no escape can be forged.
        {"\\x41", "\\x5cx41"},
        // Bytes, not characters: UTF-8 is escaped byte by byte, ill-formed or not.
        {"caf\xC3\xA9", "caf\\xc3\\xa9"},
        {"bad\xFF", "bad\\xff"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.outside)));
        EXPECT_EQ(line_for_log(c.outside), c.line);
    }
}

}  // namespace
}  // namespace korvane::text
