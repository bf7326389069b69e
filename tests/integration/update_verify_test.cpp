// Base64, the minisign formats and archive verification, against signatures
// made by the real minisign tool with the test keys.

#include "update/archive_bytes.hpp"
#include "update/background_digest.hpp"
#include "update/base64.hpp"
#include "update/minisign.hpp"
#include "update/messages.hpp"
#include "update/verify.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace korvane::update {
namespace {

using namespace testing;

// The braces pick the iterator-range constructor, so each byte becomes one char and zero or
// non-UTF-8 bytes survive; the text's length equals the byte count.
std::string as_text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// ---- Base64 ----------------------------------------------------------------

struct Base64Case {
    std::string input;
    std::string decoded_or_error;  // decoded text, or the error description
    // Selects how decoded_or_error is read: true compares it with the decoded bytes, false with
    // the error's description.
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// A failing row is then shown by its input.
void PrintTo(const Base64Case& c, std::ostream* os)
{
    *os << '"' << c.input << '"';
}

class Base64Decode : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decode, DecodesOrNamesTheFault)
{
    const auto& c = GetParam();
    const auto result = decode_base64(c.input);
    if (c.ok) {
        // ASSERT rather than EXPECT, because the next line dereferences the result and must not
        // run on an error.
        ASSERT_TRUE(result.has_value()) << result.error().description;
        EXPECT_EQ(as_text(*result), c.decoded_or_error);
    } else {
        // The streamed message is evaluated only when the assertion fails, which is when there is
        // a value to dereference.
        ASSERT_FALSE(result.has_value()) << "decoded " << as_text(*result);
        EXPECT_EQ(result.error().description, c.decoded_or_error);
    }
}

// Offsets count bytes from zero and symbols are printed as decimal byte values. "Zh==" shows the
// leftover-bits rule: h has the value 33, binary 100001, and a single output byte takes only its
// top two bits, so the low four must be zero; they are 0001, hence symbol 104 at offset 1. "Zg=="
// passes because g is 32, binary 100000. Rows with two faults fix the order of checks: "Z!9v\n"
// must name the line feed at offset 4, not the earlier exclamation mark.
INSTANTIATE_TEST_SUITE_P(Table, Base64Decode,
                         ::testing::Values(Base64Case{"", "", true}, Base64Case{"Zg==", "f", true},
                                           Base64Case{"Zm8=", "fo", true}, Base64Case{"Zm9v", "foo", true},
                                           Base64Case{"Zm9vYg==", "foob", true},
                                           Base64Case{"Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4",
                                                      "foobarbazquxfoobarbazquxfoobarbazqux", true},
                                           Base64Case{"+/+/", "\xfb\xff\xbf", true},
                                           // Missing padding.
                                           Base64Case{"Zg", "Invalid padding", false},
                                           Base64Case{"Zm8", "Invalid padding", false},
                                           Base64Case{"Zg=", "Invalid padding", false},
                                           // A lone symbol after the last quad.
                                           Base64Case{"Z", "Invalid input length: 1", false},
                                           Base64Case{"Zm9vY", "Invalid input length: 5", false},
                                           // A lone trailing non-symbol is named before anything earlier.
                                           Base64Case{"Zm9v\n", "Invalid symbol 10, offset 4.", false},
                                           Base64Case{"Z!9v\n", "Invalid symbol 10, offset 4.", false},
                                           Base64Case{"Zm9\xc3\xa9", "Invalid symbol 169, offset 4.", false},
                                           // Invalid symbols, in a middle quad and in the last one.
                                           Base64Case{"Zm!v", "Invalid symbol 33, offset 2.", false},
                                           Base64Case{"Z!9vZm9v", "Invalid symbol 33, offset 1.", false},
                                           Base64Case{"Zm9vZm!v", "Invalid symbol 33, offset 6.", false},
                                           Base64Case{"Zm 9v", "Invalid symbol 32, offset 2.", false},
                                           Base64Case{"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8.", false},
                                           Base64Case{"Zm-_", "Invalid symbol 45, offset 2.", false},
                                           // Padding where it cannot be.
                                           Base64Case{"====", "Invalid symbol 61, offset 0.", false},
                                           Base64Case{"Z===", "Invalid symbol 61, offset 1.", false},
                                           Base64Case{"Zg===", "Invalid symbol 61, offset 2.", false},
                                           Base64Case{"Zg=a", "Invalid symbol 61, offset 2.", false},
                                           Base64Case{"Zg=!", "Invalid symbol 61, offset 2.", false},
                                           Base64Case{"Zm9vZg==Zm9v", "Invalid symbol 61, offset 6.", false},
                                           // Bits beyond the encoded bytes.
                                           Base64Case{"Zh==", "Invalid last symbol 104, offset 1.", false},
                                           Base64Case{"Zm9=", "Invalid last symbol 57, offset 2.", false},
                                           Base64Case{"Zm9vZh==", "Invalid last symbol 104, offset 5.", false}));

// Lengths 0 to 199 pass through all three remainders modulo 3, so output with no padding, one and
// two padding characters is covered many times over.
TEST(Base64, RoundTripsEveryLengthAndByte)
{
    // A fixed seed gives the same bytes in each run, so a failing length can be reproduced.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const auto decoded = decode_base64(encode_base64(bytes));
        ASSERT_TRUE(decoded.has_value()) << length;
        EXPECT_EQ(as_text(*decoded), bytes);
    }
}

// ---- minisign, signed by the real tool -----------------------------------

class Signed : public ::testing::Test {
protected:
    // Must stay declared before archive_path, whose initialiser uses it: members are initialised
    // in declaration order.
    TempDir dir;
    fs::path archive_path = dir / "korvane.tar.gz";
    std::vector<std::uint8_t> archive;

    void SetUp() override
    {
        std::mt19937 random(42);
        // 307217 bytes: large enough to be fed in many pieces, and the odd 17 keeps the size off a
        // power-of-two block boundary.
        archive.resize(300 * 1024 + 17);
        for (auto& b : archive) b = static_cast<std::uint8_t>(random());
        // The signing tool reads the file while verification reads the vector, so both have to
        // hold the same bytes.
        write_file(archive_path, archive);
    }

    // Signs the file on disk, not the archive vector, so a test may alter bytes in memory and
    // still get a signature over the untouched content. Without a comment, the choice of trusted
    // comment is left to sign.
    std::string signature(SignMode mode, std::optional<std::string> comment = std::nullopt,
                          const TestKey& key = test_key())
    {
        return sign(archive_path, key, mode, std::move(comment));
    }

    // The defaults describe a matching request: the test key, version 0.1.4 and no demand for a
    // signed version. A test overrides just the part it wants to see refused.
    Result<void> check(std::span<const std::uint8_t> bytes, const std::string& signature_b64,
                       std::string_view version = "0.1.4", RequireSignedVersion require = RequireSignedVersion::no,
                       const TestKey& key = test_key())
    {
        // A named local keeps the key text alive for the whole call, whether the request copies it
        // or only refers to it.
        const std::string pubkey = key.pubkey_setting();
        return verify(bytes, VerifyRequest{signature_b64, pubkey, version, require});
    }
};

TEST_F(Signed, AcceptsBothAlgorithmsWithAndWithoutAVersionField)
{
    for (const SignMode mode : {SignMode::prehashed, SignMode::legacy}) {
        // Three comments per algorithm make six combinations: the tool's default, a plain version,
        // and one with a leading v, which must compare equal to the announced 0.1.4.
        for (const auto& comment :
             {std::optional<std::string>{}, std::optional<std::string>{"timestamp:1\tversion:0.1.4"},
              std::optional<std::string>{"version:v0.1.4\tfile:korvane.tar.gz"}}) {
            const auto sig = signature(mode, comment);
            const auto result = check(archive, sig);
            // error() is reached only if the expectation fails, since GoogleTest skips the
            // streamed operands on success.
            EXPECT_TRUE(result.has_value())
                << (mode == SignMode::legacy ? "legacy " : "prehashed ") << comment.value_or("(default comment)")
                << ": " << result.error().description;
        }
    }
}

TEST_F(Signed, ParsesTheAlgorithmTagAndTheTrustedComment)
{
    // decode_signature takes the Base64 of the whole signature file, the same form that verify
    // receives.
    const auto prehashed = decode_signature(signature(SignMode::prehashed, "timestamp:5\tversion:0.1.4"));
    ASSERT_TRUE(prehashed.has_value());
    EXPECT_EQ(prehashed->algorithm, SignatureAlgorithm::prehashed);
    // The comment comes back without its line prefix and with the tab kept, because the version
    // rule splits fields on that tab.
    EXPECT_EQ(prehashed->trusted_comment, "timestamp:5\tversion:0.1.4");
    const auto legacy = decode_signature(signature(SignMode::legacy));
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(legacy->algorithm, SignatureAlgorithm::legacy);

    const auto key = decode_public_key(test_key().pubkey_setting());
    ASSERT_TRUE(key.has_value());
    // Key and signature carry the same identifier when they belong together; that lets a signature
    // by another key be told from a damaged archive.
    EXPECT_EQ(key->key_id, prehashed->key_id);
}

TEST_F(Signed, RefusesTamperedArchives)
{
    for (const SignMode mode : {SignMode::prehashed, SignMode::legacy}) {
        const auto sig = signature(mode);
        auto flipped = archive;
        // A single changed bit, at index 153608, has to be enough to fail the check.
        flipped[flipped.size() / 2] ^= 0x01;
        // A view of the intact archive without its last byte; nothing is copied, so archive must
        // stay unchanged while it is in use.
        const std::span<const std::uint8_t> truncated(archive.data(), archive.size() - 1);
        // The empty span stands for a download with no bytes. It must be refused with the same
        // description as a flipped bit or a missing byte.
        for (const auto bytes : {std::span<const std::uint8_t>(flipped), truncated, std::span<const std::uint8_t>()}) {
            const auto result = check(bytes, sig);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().description, messages::verification_failed);
        }
    }
}

TEST_F(Signed, RefusesASignatureByAnotherKey)
{
    for (const SignMode mode : {SignMode::prehashed, SignMode::legacy}) {
        // Only the signing key differs: check still verifies with test_key. The description is
        // distinct from verification_failed, so a wrong key is not reported as a damaged archive.
        const auto result = check(archive, signature(mode, std::nullopt, other_key()));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description, "The signature was created with a different key than the one provided");
    }
}

TEST_F(Signed, RefusesAnEditedTrustedComment)
{
    // The global signature covers the comment: moving the version in it is caught.
    const auto original = decode_base64(signature(SignMode::prehashed, "timestamp:1\tversion:0.1.5"));
    ASSERT_TRUE(original.has_value());
    std::string text = as_text(*original);
    const auto at = text.find("version:0.1.5");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "version:0.1.5", so the edit swaps text of equal length and leaves the
    // file's lines as they were.
    text.replace(at, 13, "version:0.1.4");
    // check announces 0.1.4 by default, which the edited comment now matches. The version rule
    // would let it through, so the refusal has to come from the signature over the comment.
    const auto result = check(archive, encode_base64(text));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, messages::verification_failed);
}

TEST_F(Signed, AppliesTheSignedVersionRule)
{
    // The signature is genuine for this archive, so the outcomes below depend on the version
    // comparison alone.
    const auto for_015 = signature(SignMode::prehashed, "timestamp:1\tversion:0.1.5");
    const auto result = check(archive, for_015, "0.1.4");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description,
              "The update was signed for version 0.1.5 but the update endpoint announced version 0.1.4. The endpoint "
              "response may have been tampered with to force installing a different release.");
    EXPECT_TRUE(check(archive, for_015, "0.1.5").has_value());

    // Build metadata is part of the identity here.
    const auto with_build = signature(SignMode::prehashed, "version:0.1.5+2");
    // "0.1.5+2" and "0.1.5" differ only after the plus sign, which ordinary precedence ignores;
    // here they must not match.
    EXPECT_FALSE(check(archive, with_build, "0.1.5").has_value());
    EXPECT_TRUE(check(archive, with_build, "0.1.5+2").has_value());

    // A comment with fields but no version passes or fails purely by the RequireSignedVersion
    // setting, as the next two checks show.
    const auto unversioned = signature(SignMode::prehashed, "timestamp:1\tfile:korvane.tar.gz");
    EXPECT_TRUE(check(archive, unversioned, "0.1.4", RequireSignedVersion::no).has_value());
    const auto required = check(archive, unversioned, "0.1.4", RequireSignedVersion::yes);
    ASSERT_FALSE(required.has_value());
    EXPECT_EQ(required.error().description, messages::signed_version_missing);
    // Requiring a signed version adds no further condition when the field is there and matches.
    EXPECT_TRUE(check(archive, for_015, "0.1.5", RequireSignedVersion::yes).has_value());
}

TEST(SignedVersionRule, TakesTheFirstVersionFieldOnly)
{
    using R = RequireSignedVersion;
    // The second field, 9.9.9, would be a mismatch if it were looked at.
    EXPECT_TRUE(check_signed_version("version:0.1.4\tversion:9.9.9", "0.1.4", R::yes).has_value());
    // The field may follow others, and more than one leading v is dropped before comparing.
    EXPECT_TRUE(check_signed_version("file:x\tversion:vv0.1.4", "0.1.4", R::yes).has_value());
    // "version:" must begin the field.
    EXPECT_FALSE(check_signed_version("myversion:0.1.4", "0.1.4", R::yes).has_value());
    // "myversion:0.1.5" counts as no version at all. Were it read as one, 0.1.5 against 0.1.4
    // would fail even with R::no.
    EXPECT_TRUE(check_signed_version("myversion:0.1.5", "0.1.4", R::no).has_value());
    // A field that is present but not a version is a mismatch, not a missing field, so R::no does
    // not excuse it. The text is quoted in the description as it was signed.
    const auto garbage = check_signed_version("version:banana", "0.1.4", R::no);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_TRUE(garbage.error().description.starts_with("The update was signed for version banana but"));
}

TEST(SignedVersionRule, EscapesTheCommentInItsDescription)
{
    // The comment is the signature file's text: it reaches the one-line
    // description escaped.
    using R = RequireSignedVersion;
    // Carriage return and line feed do not end the field; only the tab separates fields. So the
    // trailing x still belongs to the version, and each control byte appears as a backslash, x and
    // two hex digits.
    const auto controls = check_signed_version("version:0.2.0\x1b[2J\r\nx", "0.1.4", R::no);
    ASSERT_FALSE(controls.has_value());
    EXPECT_TRUE(
        controls.error().description.starts_with("The update was signed for version 0.2.0\\x1b[2J\\x0d\\x0ax but"))
        << controls.error().description;
}

// Feeding the archive in pieces must lead to the same verdict as a single verify call, for both
// algorithms and for good and altered bytes.
TEST_F(Signed, StreamingGivesTheSameVerdictAsWhole)
{
    for (const SignMode mode : {SignMode::prehashed, SignMode::legacy}) {
        // sig and pubkey are named variables because the verifier lives across several statements
        // and its request may refer to them.
        const std::string sig = signature(mode);
        const std::string pubkey = test_key().pubkey_setting();
        for (const bool tamper : {false, true}) {
            auto bytes = archive;
            // The changed byte lies in the first piece, so a verifier that lost early input would
            // miss it.
            if (tamper) bytes[5] ^= 0x80;
            ArchiveVerifier verifier(VerifyRequest{sig, pubkey, "0.1.4", RequireSignedVersion::no});
            // 7919 is odd, so piece ends drift across power-of-two block boundaries. The 307217
            // bytes make 38 full pieces and a last one of 6295, which the std::min cuts to size.
            for (std::size_t at = 0; at < bytes.size(); at += 7919)
                verifier.absorb(std::span(bytes).subspan(at, std::min<std::size_t>(7919, bytes.size() - at)));
            EXPECT_EQ(verifier.finish(bytes).has_value(), !tamper);
        }
    }
}

TEST(BackgroundDigest, AbsorbsEveryPublishedByteOnceInOrder)
{
    std::mt19937 random(9);
    for (int round = 0; round < 20; ++round) {
        const std::size_t total = 8 * 1024 * 1024 + random() % 4096;
        ArchiveBytes buffer;
        // Reserving the full size first keeps the storage in place: the digest below takes data()
        // and capacity() once, and an append that moved the buffer would leave it reading the old
        // memory.
        ASSERT_TRUE(buffer.reserve(total));
        // Declared outside the inner block so that it outlives the digest, whose callback writes
        // to it.
        std::vector<std::uint8_t> absorbed;
        {
            BackgroundDigest digest(buffer.data(), buffer.capacity(), [&](std::span<const std::uint8_t> bytes) {
                absorbed.insert(absorbed.end(), bytes.begin(), bytes.end());
            });
            std::vector<std::uint8_t> chunk;
            while (buffer.size() < total) {
                // Between 1 and 300000 bytes, capped by what remains. At least one byte each time
                // guarantees progress, and the cap makes the loop end exactly at total, within the
                // reserved capacity.
                chunk.resize(std::min<std::size_t>(1 + random() % 300000, total - buffer.size()));
                for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
                ASSERT_TRUE(buffer.append(chunk));
                // Publishes the total written so far, not the chunk's length, and only after
                // append has put the bytes in place.
                digest.publish(buffer.size());
            }
            // absorbed is compared only after finish returns; before that, published bytes may
            // still be waiting for the callback. Comparing whole sequences catches skipped,
            // repeated and reordered bytes alike.
            digest.finish();
            EXPECT_TRUE(std::equal(absorbed.begin(), absorbed.end(), buffer.begin(), buffer.end())) << round;
        }
    }
}

TEST(ArchiveBytes, GrowsWithoutLosingBytes)
{
    std::mt19937 random(11);
    std::vector<std::uint8_t> expected;
    ArchiveBytes bytes;
    EXPECT_TRUE(bytes.empty());
    // An unused buffer has no storage, so its data pointer is null.
    EXPECT_EQ(bytes.data(), nullptr);
    std::vector<std::uint8_t> chunk;
    // From nothing through small mappings to huge-page ones, by appends only.
    while (expected.size() < 9 * 1024 * 1024) {
        // Zero is a possible length, so appending an empty chunk must succeed too.
        chunk.resize(random() % 200000);
        for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
        ASSERT_TRUE(bytes.append(chunk));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        ASSERT_GE(bytes.capacity(), bytes.size());
    }
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()));
    // Reserving more keeps the bytes; reserving less changes nothing.
    const std::size_t capacity = bytes.capacity();
    // Asking for less than the current capacity succeeds without shrinking it.
    ASSERT_TRUE(bytes.reserve(capacity / 2));
    EXPECT_EQ(bytes.capacity(), capacity);
    // Tripling the capacity may move the storage, hence the second full comparison below.
    ASSERT_TRUE(bytes.reserve(capacity * 3));
    EXPECT_GE(bytes.capacity(), capacity * 3);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()));

    ArchiveBytes moved(std::move(bytes));
    // A moved-from buffer must report itself empty, not keep a size for bytes it gave away.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(moved.size(), expected.size());
    ArchiveBytes assigned;
    // The target already holds bytes, so the move assignment has to replace them, not add to them.
    ASSERT_TRUE(assigned.append(chunk));
    assigned = std::move(moved);
    EXPECT_TRUE(std::equal(assigned.begin(), assigned.end(), expected.begin(), expected.end()));

    // An impossible size fails cleanly.
    ArchiveBytes huge;
    // 2^62 bytes is beyond what an address space can map. reserve must return false and leave the
    // buffer empty.
    EXPECT_FALSE(huge.reserve(std::size_t{1} << 62));
    EXPECT_TRUE(huge.empty());
}

// ---- malformed keys and signatures ----------------------------------------

// Rebuilds a file's text with one line replaced.
std::string with_line(std::string text, std::size_t index, std::string_view line)
{
    // Each pass moves start just past one line feed: in "a\nb\nc\n", index 2 goes from 0 to 2 to
    // 4. The line at index has to exist, or the walk runs out of line feeds.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    // The line feed itself is not replaced, so the number of lines stays the same and the new line
    // is passed without one.
    text.replace(start, end - start, line);
    return text;
}

// Uses the same walk as with_line and returns the line without its line feed, ready for retagged
// to decode.
std::string line_of(const std::string& text, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The Base64 of a key or signature line with its two-byte tag replaced.
std::string retagged(const std::string& line, std::string_view tag)
{
    // The line must be valid Base64 of at least two bytes, and tag two characters long. The
    // remaining bytes are untouched, so the tag is the only thing wrong with the result.
    auto bytes = decode_base64(line);
    bytes->at(0) = static_cast<std::uint8_t>(tag[0]);
    bytes->at(1) = static_cast<std::uint8_t>(tag[1]);
    return encode_base64(as_text(*bytes));
}

TEST_F(Signed, DescribesMalformedKeysAndSignatures)
{
    const std::string key_text = read_file(test_key().public_key);
    const std::string key_b64 = encode_base64(key_text);
    const std::string sig_b64 = signature(SignMode::prehashed);
    const std::string sig_text = as_text(*decode_base64(sig_b64));

    struct Case {
        std::string name;
        std::string key;
        std::string signature;
        std::string error;
    };
    // Each row pairs one faulty input with an otherwise good partner. Lines count from zero: 0 is
    // the untrusted comment, 1 the key or signature, 2 the trusted comment, 3 the global
    // signature. "RWQ=" decodes to "Ed", a tag with nothing behind it. The three-line case starts
    // rfind before the final line feed, so it cuts off the whole last line. An empty signature is
    // valid Base64 of nothing and therefore fails on structure instead.
    const std::vector<Case> cases{
        {"key not Base64", "not base64!", sig_b64, "Invalid symbol 32, offset 3."},
        // A signature pasted with its line feed.
        {"signature not Base64", key_b64, sig_b64 + "\n",
         "Invalid symbol 10, offset " + std::to_string(sig_b64.size()) + "."},
        {"key not UTF-8", encode_base64("untrusted comment: \xff\n"), sig_b64, std::string(messages::not_utf8)},
        {"signature not UTF-8", key_b64, encode_base64(with_line(sig_text, 0, "untrusted comment: \xc0\xaf")),
         std::string(messages::not_utf8)},
        {"key of one line", encode_base64(line_of(key_text, 0) + "\n"), sig_b64,
         std::string(messages::invalid_encoding)},
        {"key without comment prefix", encode_base64(with_line(key_text, 0, "minisign public key")), sig_b64,
         std::string(messages::invalid_encoding)},
        {"key line too short", encode_base64(with_line(key_text, 1, "RWQ=")), sig_b64,
         std::string(messages::invalid_encoding)},
        {"key line not Base64", encode_base64(with_line(key_text, 1, "RWS/iPKz!In7")), sig_b64,
         std::string(messages::invalid_encoding)},
        {"key with the prehashed tag", encode_base64(with_line(key_text, 1, retagged(line_of(key_text, 1), "ED"))),
         sig_b64, std::string(messages::unexpected_algorithm)},
        {"key with an unknown tag", encode_base64(with_line(key_text, 1, retagged(line_of(key_text, 1), "Xy"))),
         sig_b64, std::string(messages::unsupported_algorithm)},
        {"signature with an unknown tag", key_b64,
         encode_base64(with_line(sig_text, 1, retagged(line_of(sig_text, 1), "EE"))),
         std::string(messages::unsupported_algorithm)},
        {"signature of three lines", key_b64,
         encode_base64(sig_text.substr(0, sig_text.rfind('\n', sig_text.size() - 2) + 1)),
         std::string(messages::invalid_encoding)},
        {"signature without trusted prefix", key_b64, encode_base64(with_line(sig_text, 2, "comment: x")),
         std::string(messages::invalid_encoding)},
        {"global signature too short", key_b64, encode_base64(with_line(sig_text, 3, "AAAA")),
         std::string(messages::invalid_encoding)},
        {"empty signature", key_b64, "", std::string(messages::invalid_encoding)},
    };
    for (const auto& c : cases) {
        const auto result = verify(archive, VerifyRequest{c.signature, c.key, "0.1.4", RequireSignedVersion::no});
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().description, c.error) << c.name;
    }
}

TEST_F(Signed, AcceptsCarriageReturnLineEnds)
{
    const std::string sig_text = as_text(*decode_base64(signature(SignMode::prehashed)));
    std::string crlf;
    for (const char c : sig_text) {
        // Inserted before the line feed, so each line ends in both. The trusted comment's line
        // gains one too, so the signature holds only if the carriage return is not counted as part
        // of the comment.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(check(archive, encode_base64(crlf)).has_value());
}

}  // namespace
}  // namespace korvane::update
