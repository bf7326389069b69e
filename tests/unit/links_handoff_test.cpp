#include "links/handoff.hpp"
#include "links/handoff_sender.hpp"
#include "text/utf8.hpp"
#include "links/single_instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::links {
namespace {

using namespace std::string_literals;

TEST(InstancePath, DerivedFromTheIdentifierCharacterForCharacter)
{
    EXPECT_EQ(instance_socket_path("/tmp", "com.brellic.korvane"), "/tmp/com_brellic_korvane_si.sock");
    EXPECT_EQ(instance_lock_path("/tmp", "com.brellic.korvane"), "/tmp/com_brellic_korvane_si.lock");
    // Only '-' and '.' change; nothing is collapsed or case-folded.
    EXPECT_EQ(instance_name("Com.My-App..x_y"), "Com_My_App__x_y");
    EXPECT_EQ(instance_socket_path(instance_directory, "com.brellic.korvane").size(), 32u);
}

struct LossyCase {
    std::string input;
    std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart)
{
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<LossyCase> cases = {
        {"/home/ana", "/home/ana"},
        {"/d/\xC3\xA9t\xC3\xA9", "/d/\xC3\xA9t\xC3\xA9"},  // valid two-byte sequences stay
        {"/d/\xFF", "/d/" + r},                            // a byte that never starts a sequence
        {"/d/\xE9t\xE9", "/d/" + r + "t" + r},             // Latin-1 path bytes
        {"\xE2\x82", r},                                   // truncated three-byte sequence: one U+FFFD
        {"\xE2\x82"
         "a",
         r + "a"},
        {"\xC0\xAF", r + r},                       // overlong: two
        {"\xED\xA0\x80", r + r + r},               // surrogate: three
        {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte sequence stays
        {"a\0b"s, "a\0b"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::decode_utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
        EXPECT_TRUE(text::is_valid_utf8(text::decode_utf8_lossy(c.input)));
        EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
    }
}

TEST(HandoffMessage, EncodesDirectoryDoubleNulAndArgumentsJoinedBySingleNul)
{
    const std::vector<std::string> args = {"a", "", "b"};
    EXPECT_EQ(encode_handoff("/d", args), "/d\0\0a\0\0b"s);

    const std::vector<std::string> program_and_link = {"/usr/bin/korvane-desktop", "korvane://auth/callback?token=x"};
    EXPECT_EQ(encode_handoff("/home/u", program_and_link),
              "/home/u\0\0/usr/bin/korvane-desktop\0korvane://auth/callback?token=x"s);

    // A directory that cannot be determined is sent empty; text is made UTF-8.
    const std::vector<std::string> bad = {"\xFF"};
    EXPECT_EQ(encode_handoff("", bad), "\0\0\xEF\xBF\xBD"s);
    EXPECT_EQ(encode_handoff("/\xE9", args), "/\xEF\xBF\xBD\0\0a\0\0b"s);
}

struct DecodeCase {
    std::string message;
    std::optional<Handoff> expected;
};

TEST(HandoffMessage, DecodesAtTheFirstDoubleNulKeepingEmptyArguments)
{
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<DecodeCase> cases = {
        {"/d\0\0a\0\0b"s, Handoff{"/d", {"a", "", "b"}}},
        {"/d\0\0a\0"s, Handoff{"/d", {"a", ""}}},  // trailing empty argument kept
        {"/d\0\0"s, Handoff{"/d", {""}}},
        {"\0\0prog"s, Handoff{"", {"prog"}}},
        {"\0\0\0\0x"s, Handoff{"", {"", "", "x"}}},  // only the first double NUL separates
        {"no separator"s, Handoff{"", {""}}},        // the whole text is dropped
        {"one\0nul"s, Handoff{"", {""}}},
        {""s, Handoff{"", {""}}},
        {"/" + r + "\0\0a"s, Handoff{"/" + r, {"a"}}},
        {"/d\0\0\xFF"s, std::nullopt},  // not UTF-8 as a whole: dropped
        {"\xC3\0\0a"s, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_handoff(c.message);
        EXPECT_EQ(decoded, c.expected) << testing::PrintToString(c.message);
    }
}

TEST(HandoffMessage, RoundTripsWhatASecondCopySends)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {"/usr/bin/korvane-desktop"},
        {"/usr/bin/korvane-desktop", "", ""},
        {"korvane-desktop", "https://studio.korvane.app/p?q=1#f", "korvane://auth/callback?token=abc"},
        {"", "x"},
    };
    for (const auto& args : argument_lists) {
        const auto decoded = decode_handoff(encode_handoff("/home/u/work dir", args));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->working_directory, "/home/u/work dir");
        EXPECT_EQ(decoded->arguments, args);
    }
}

TEST(HandoffMessage, StaysWithinWhatTheFirstCopyReads)
{
    const std::size_t limit = max_handoff_bytes();
    // Above what execve can carry (at least 6 MiB of arguments, each byte
    // possibly tripled, and a directory of PATH_MAX bytes).
    EXPECT_GE(limit, 3 * (std::size_t{6} << 20) + 2);
    const std::string directory = "/" + std::string(100, 'd');
    const std::string program = "prog";

    // Fits: sent as it is.
    std::vector<std::string> arguments = {program, std::string(1000, 'a')};
    EXPECT_EQ(detail::handoff_message(arguments, directory), encode_handoff(directory, arguments));

    // Fits only without the directory: sent with an empty one, as for a
    // directory that cannot be determined, and exactly at the limit.
    arguments[1] = std::string(limit - 2 - program.size() - 1, 'a');
    const auto without_directory = detail::handoff_message(arguments, directory);
    ASSERT_TRUE(without_directory);
    EXPECT_EQ(without_directory->size(), limit);
    const auto decoded = decode_handoff(*without_directory);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "");
    EXPECT_EQ(decoded->arguments, arguments);

    // Too big even so: never sent (the copy runs unguarded).
    arguments[1].push_back('a');
    EXPECT_EQ(detail::handoff_message(arguments, directory), std::nullopt);
}

}  // namespace
}  // namespace korvane::links
