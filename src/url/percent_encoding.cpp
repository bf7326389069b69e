// URL Standard §1.3 "Percent-encoded bytes".

#include "url/detail.hpp"
#include "url/url.hpp"

namespace korvane::url {
namespace detail {

namespace {
constexpr char upper_hex[] = "0123456789ABCDEF";
}

// Copies input to out from index from on, escaping bytes classed neither keep nor stop. Kept bytes
// are not copied one by one: run_start marks the first one not yet written, and a whole run goes
// out in one append. It returns the index of the stop byte, which is not consumed, or
// input.size().
std::size_t append_encoded_run(std::string& out, std::string_view input, std::size_t from, const ByteClasses& classes)
{
    const char* data = input.data();
    const std::size_t n = input.size();
    std::size_t i = from;
    std::size_t run_start = from;
    while (i < n) {
        const ByteClass role = classes[static_cast<unsigned char>(data[i])];
        if (role == ByteClass::keep) {
            ++i;
            continue;
        }
        if (role == ByteClass::stop) break;
        out.append(data + run_start, i - run_start);
        const auto byte = static_cast<unsigned char>(data[i]);
        // The byte has to be unsigned, or the shift could give a negative index. For 0xE9, 0xE9 >>
        // 4 is 14 and 0xE9 & 0xF is 9, giving "%E9".
        const char escaped[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
        out.append(escaped, 3);
        run_start = ++i;
    }
    out.append(data + run_start, i - run_start);
    return i;
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set)
{
    // The enumerator's value is the index, so the order of encode_sets has to follow the
    // declaration of EncodeSet.
    append_encoded_run(out, input, 0, encode_sets[static_cast<std::size_t>(set)]);
}

}  // namespace detail

std::string utf8_percent_encode(std::string_view input, EncodeSet set, bool space_as_plus)
{
    std::string out;
    out.reserve(input.size());
    if (!space_as_plus) {
        detail::append_percent_encoded(out, input, set);
        return out;
    }
    std::size_t start = 0;
    for (std::size_t space = input.find(' '); space != std::string_view::npos; space = input.find(' ', start)) {
        // Spaces are cut out before encoding, so the '+' written for them never passes through the
        // encode set.
        detail::append_percent_encoded(out, input.substr(start, space - start), set);
        out.push_back('+');
        start = space + 1;
    }
    detail::append_percent_encoded(out, input.substr(start), set);
    return out;
}

// §1.3 "percent-decode": bytes, not code points; "%" not followed by two hex
// digits stays as it is.
std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    std::size_t start = 0;
    for (std::size_t i = input.find('%'); i != std::string_view::npos; i = input.find('%', i + 1)) {
        // On a failed check start stays put, so the '%' is copied with the next run. "%4" has size
        // 2, and 0 + 2 >= 2 keeps it as text.
        if (i + 2 >= input.size() || !detail::is_ascii_hex_digit(input[i + 1]) ||
            !detail::is_ascii_hex_digit(input[i + 2]))
            continue;
        out.append(input.data() + start, i - start);
        out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2])));
        start = i + 3;
        // The search resumes after the second digit, so decoded output is not decoded again:
        // "%2541" becomes "%41".
        i += 2;
    }
    out.append(input.data() + start, input.size() - start);
    return out;
}

}  // namespace korvane::url
