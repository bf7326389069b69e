// URL Standard §4.4 "URL parsing": the basic URL parser, without state
// override (this library has no setters that need one). Each state is one
// function named after it, with the Standard's steps in order. Where a state
// appends code point after code point to a buffer, the function takes the
// whole run up to the next delimiter at once, and the buffers of the scheme,
// authority and host states are the runs of input themselves; the path state
// writes its segments straight into the path. The result is the same.
//
// The parser works on the bytes of UTF-8 text. Every delimiter the Standard
// looks at is ASCII and every non-ASCII byte is in every percent-encode set,
// so byte steps give exactly the code point steps' result.

#include "url/detail.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace korvane::url {

using namespace detail;

namespace {

constexpr int eof = -1;

// §4.2 "Windows drive letter" and friends.
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// §4.2 "single-dot URL path segment" and "double-dot URL path segment".
bool is_single_dot_segment(std::string_view s)
{
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// The first segment of a serialized, non-opaque path ("" when empty).
std::string_view first_segment(std::string_view path)
{
    if (path.empty()) return {};
    const auto next = path.find('/', 1);
    return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

bool is_c0_control_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

bool is_ascii_tab_or_newline(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

// True when the input may hold an ASCII tab or newline or a non-ASCII byte
// (any byte below 0x0E or above 0x7F), eight bytes at a time: most URLs hold
// none and skip both clean-ups.
bool may_need_cleanup(std::string_view s)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((((w - ones * 0x0E) & ~w) | w) & highs) return true;
    }
    for (; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x0E || b >= 0x80) return true;
    }
    return false;
}

// Runs of the path, opaque path, query and fragment states.
constexpr ByteClasses special_path_run = make_byte_classes(EncodeSet::path, "/\\?#");
constexpr ByteClasses path_run = make_byte_classes(EncodeSet::path, "/?#");
constexpr ByteClasses opaque_path_run = make_byte_classes(EncodeSet::c0_control, "?# ");
constexpr ByteClasses special_query_run = make_byte_classes(EncodeSet::special_query, "#");
constexpr ByteClasses query_run = make_byte_classes(EncodeSet::query, "#");
constexpr ByteClasses fragment_run = make_byte_classes(EncodeSet::fragment);

}  // namespace

SpecialScheme special_scheme(std::string_view scheme)
{
    switch (scheme.size()) {
    case 2:
        if (scheme == "ws") return SpecialScheme::ws;
        break;
    case 3:
        if (scheme == "ftp") return SpecialScheme::ftp;
        if (scheme == "wss") return SpecialScheme::wss;
        break;
    case 4:
        if (scheme == "http") return SpecialScheme::http;
        if (scheme == "file") return SpecialScheme::file;
        break;
    case 5:
        if (scheme == "https") return SpecialScheme::https;
        break;
    default:
        break;
    }
    return SpecialScheme::none;
}

namespace {
std::optional<std::uint16_t> default_port(SpecialScheme scheme)
{
    switch (scheme) {
    case SpecialScheme::ftp:
        return 21;
    case SpecialScheme::http:
    case SpecialScheme::ws:
        return 80;
    case SpecialScheme::https:
    case SpecialScheme::wss:
        return 443;
    case SpecialScheme::file:
    case SpecialScheme::none:
        break;
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    return default_port(special_scheme(scheme));
}

class Parser {
public:
    Parser(std::string_view input, const Url* base, Url& url) : m_input(input), m_base(base), m_url(url) {}

    // Parses into the Url given; on failure returns the reason.
    std::optional<std::string> run();

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    bool scheme_start_state(int c);
    bool scheme_state(int c);
    bool no_scheme_state(int c);
    bool special_relative_or_authority_state(int c);
    bool path_or_authority_state(int c);
    bool relative_state(int c);
    bool relative_slash_state(int c);
    bool special_authority_slashes_state(int c);
    bool special_authority_ignore_slashes_state(int c);
    bool authority_state(int c);
    bool host_state(int c);
    bool port_state(int c);
    bool file_state(int c);
    bool file_slash_state(int c);
    bool file_host_state(int c);
    bool path_start_state(int c);
    bool path_state(int c);
    bool opaque_path_state(int c);
    bool query_state(int c);
    bool fragment_state(int c);

    bool run_state(int c);
    void shorten_path();
    void finish_path_segment(bool slash);
    bool failure(std::string_view reason)
    {
        m_error = reason;
        return false;
    }
    bool failure(const Error& error) { return failure(error.description); }

    std::size_t size() const { return m_input.size(); }
    std::size_t pointer() const { return static_cast<std::size_t>(m_pointer); }
    // "remaining": the code points after the pointer.
    std::string_view remaining() const
    {
        return pointer() + 1 <= size() ? m_input.substr(pointer() + 1) : std::string_view{};
    }
    bool is_special() const { return m_url.m_special != SpecialScheme::none; }
    bool is_file() const { return m_url.m_special == SpecialScheme::file; }
    // The delimiters that end the authority, host and port.
    bool ends_authority(char c) const { return c == '/' || c == '?' || c == '#' || (c == '\\' && is_special()); }

    std::string_view m_input;
    std::string m_storage;  // the input after removal of tabs and newlines, when there were any
    const Url* m_base;
    Url& m_url;
    State m_state = State::scheme_start;
    std::ptrdiff_t m_pointer = 0;
    // The path state's buffer is the open segment at the end of the path,
    // from this offset (its '/' is just before); npos when none is open.
    std::size_t m_segment_start = std::string::npos;
    bool m_at_sign_seen = false;
    bool m_password_token_seen = false;
    std::string m_error;
};

std::optional<std::string> Parser::run()
{
    // Steps 1-2: strip leading and trailing C0 controls and spaces, then
    // remove every ASCII tab or newline.
    while (!m_input.empty() && is_c0_control_or_space(m_input.front())) m_input.remove_prefix(1);
    while (!m_input.empty() && is_c0_control_or_space(m_input.back())) m_input.remove_suffix(1);
    if (may_need_cleanup(m_input)) {
        if (std::find_if(m_input.begin(), m_input.end(), is_ascii_tab_or_newline) != m_input.end()) {
            m_storage.reserve(m_input.size());
            for (char c : m_input)
                if (!is_ascii_tab_or_newline(c)) m_storage.push_back(c);
            m_input = m_storage;
        }
        // The Standard parses a string of scalar values; bytes that are not
        // UTF-8 become U+FFFD, as decoding them into such a string would.
        if (!is_valid_utf8(m_input)) {
            m_storage = utf8_decode_without_bom(m_input);
            m_input = m_storage;
        }
    }

    // Step 9: the state machine.
    for (;;) {
        const int c = pointer() < size() ? static_cast<unsigned char>(m_input[pointer()]) : eof;
        if (!run_state(c)) return std::move(m_error);
        if (m_pointer >= static_cast<std::ptrdiff_t>(size())) break;
        ++m_pointer;
    }
    return std::nullopt;
}

inline bool Parser::run_state(int c)
{
    switch (m_state) {
    case State::scheme_start:
        return scheme_start_state(c);
    case State::scheme:
        return scheme_state(c);
    case State::no_scheme:
        return no_scheme_state(c);
    case State::special_relative_or_authority:
        return special_relative_or_authority_state(c);
    case State::path_or_authority:
        return path_or_authority_state(c);
    case State::relative:
        return relative_state(c);
    case State::relative_slash:
        return relative_slash_state(c);
    case State::special_authority_slashes:
        return special_authority_slashes_state(c);
    case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes_state(c);
    case State::authority:
        return authority_state(c);
    case State::host:
        return host_state(c);
    case State::port:
        return port_state(c);
    case State::file:
        return file_state(c);
    case State::file_slash:
        return file_slash_state(c);
    case State::file_host:
        return file_host_state(c);
    case State::path_start:
        return path_start_state(c);
    case State::path:
        return path_state(c);
    case State::opaque_path:
        return opaque_path_state(c);
    case State::query:
        return query_state(c);
    case State::fragment:
        return fragment_state(c);
    }
    return failure(errors::missing_scheme);
}

// §4.4 "scheme start state". The buffer of the scheme state is the run of
// input from the first code point, so this state consumes nothing.
bool Parser::scheme_start_state(int c)
{
    if (c != eof && is_ascii_alpha(static_cast<char>(c))) {
        m_state = State::scheme;
    } else {
        m_state = State::no_scheme;
    }
    --m_pointer;
    return true;
}

// §4.4 "scheme state", from the first code point of the input.
bool Parser::scheme_state(int /*c*/)
{
    // 1: a scheme code point (upper-case: 2), 0: any other.
    static constexpr auto scheme_code_points = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') t[static_cast<std::size_t>(c)] = 1;
            if (ch >= 'A' && ch <= 'Z') t[static_cast<std::size_t>(c)] = 2;
        }
        return t;
    }();
    std::size_t end = pointer();
    std::uint8_t seen = 1;
    for (; end < size(); ++end) {
        const std::uint8_t kind = scheme_code_points[static_cast<unsigned char>(m_input[end])];
        if (kind == 0) break;
        seen |= kind;
    }
    if (end < size() && m_input[end] == ':') {
        auto& scheme = m_url.m_scheme;
        scheme.assign(m_input.data(), end);
        if (seen & 2)
            for (char& ch : scheme) ch = ascii_lower(ch);
        m_url.m_special = special_scheme(scheme);
        m_pointer = static_cast<std::ptrdiff_t>(end);  // the ':'
        if (is_file()) {
            m_state = State::file;
        } else if (is_special() && m_base != nullptr && m_base->m_scheme == scheme) {
            m_state = State::special_relative_or_authority;
        } else if (is_special()) {
            m_state = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
            m_state = State::path_or_authority;
            ++m_pointer;
        } else {
            m_url.m_path_is_opaque = true;
            m_state = State::opaque_path;
        }
        return true;
    }
    // No scheme after all: start over from the first code point.
    m_state = State::no_scheme;
    m_pointer = -1;
    return true;
}

// §4.4 "no scheme state".
bool Parser::no_scheme_state(int c)
{
    if (m_base == nullptr) return failure(errors::missing_scheme);
    if (m_base->m_path_is_opaque && c != '#') return failure(errors::opaque_base);
    if (m_base->m_path_is_opaque && c == '#') {
        m_url.m_scheme = m_base->m_scheme;
        m_url.m_special = m_base->m_special;
        m_url.m_path = m_base->m_path;
        m_url.m_path_is_opaque = true;
        m_url.m_query = m_base->m_query;
        m_url.m_fragment.emplace();
        m_state = State::fragment;
    } else if (m_base->m_special != SpecialScheme::file) {
        m_state = State::relative;
        --m_pointer;
    } else {
        m_state = State::file;
        --m_pointer;
    }
    return true;
}

// §4.4 "special relative or authority state".
bool Parser::special_relative_or_authority_state(int c)
{
    if (c == '/' && remaining().starts_with('/')) {
        m_state = State::special_authority_ignore_slashes;
        ++m_pointer;
    } else {
        m_state = State::relative;
        --m_pointer;
    }
    return true;
}

// §4.4 "path or authority state".
bool Parser::path_or_authority_state(int c)
{
    if (c == '/') {
        m_state = State::authority;
    } else {
        m_state = State::path;
        --m_pointer;
    }
    return true;
}

// §4.4 "relative state".
bool Parser::relative_state(int c)
{
    m_url.m_scheme = m_base->m_scheme;
    m_url.m_special = m_base->m_special;
    if (c == '/' || (is_special() && c == '\\')) {
        m_state = State::relative_slash;
        return true;
    }
    m_url.m_username = m_base->m_username;
    m_url.m_password = m_base->m_password;
    m_url.m_host = m_base->m_host;
    m_url.m_port = m_base->m_port;
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (c == '?') {
        m_url.m_query.emplace();
        m_state = State::query;
    } else if (c == '#') {
        m_url.m_fragment.emplace();
        m_state = State::fragment;
    } else if (c != eof) {
        m_url.m_query.reset();
        shorten_path();
        m_state = State::path;
        --m_pointer;
    }
    return true;
}

// §4.4 "relative slash state".
bool Parser::relative_slash_state(int c)
{
    if (is_special() && (c == '/' || c == '\\')) {
        m_state = State::special_authority_ignore_slashes;
    } else if (c == '/') {
        m_state = State::authority;
    } else {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
        m_state = State::path;
        --m_pointer;
    }
    return true;
}

// §4.4 "special authority slashes state".
bool Parser::special_authority_slashes_state(int c)
{
    if (c == '/' && remaining().starts_with('/')) {
        m_state = State::special_authority_ignore_slashes;
        ++m_pointer;
    } else {
        m_state = State::special_authority_ignore_slashes;
        --m_pointer;
    }
    return true;
}

// §4.4 "special authority ignore slashes state".
bool Parser::special_authority_ignore_slashes_state(int c)
{
    if (c != '/' && c != '\\') {
        m_state = State::authority;
        --m_pointer;
    }
    return true;
}

// §4.4 "authority state". The buffer is the run of input from the pointer to
// the next '@' or end of the authority.
bool Parser::authority_state(int /*c*/)
{
    std::size_t end = pointer();
    while (end < size() && m_input[end] != '@' && !ends_authority(m_input[end])) ++end;
    const std::string_view buffer = m_input.substr(pointer(), end - pointer());
    if (end < size() && m_input[end] == '@') {
        // An earlier '@' was part of the user info after all.
        if (m_at_sign_seen) (m_password_token_seen ? m_url.m_password : m_url.m_username) += "%40";
        m_at_sign_seen = true;
        std::string_view rest = buffer;
        if (!m_password_token_seen) {
            const auto colon = rest.find(':');
            append_percent_encoded(m_url.m_username, rest.substr(0, colon), EncodeSet::userinfo);
            if (colon == std::string_view::npos) {
                rest = {};
            } else {
                m_password_token_seen = true;
                rest.remove_prefix(colon + 1);
            }
        }
        if (m_password_token_seen) append_percent_encoded(m_url.m_password, rest, EncodeSet::userinfo);
        m_pointer = static_cast<std::ptrdiff_t>(end);  // the '@' is consumed
        return true;
    }
    if (m_at_sign_seen && buffer.empty()) return failure(errors::missing_host);
    // Back to the start of the buffer, which the host state reads again.
    m_pointer = static_cast<std::ptrdiff_t>(pointer()) - 1;
    m_state = State::host;
    return true;
}

// §4.4 "host state" (no state override, so not the hostname state).
bool Parser::host_state(int /*c*/)
{
    // The run up to ':' outside brackets, or the end of the authority.
    enum : std::uint8_t { other, colon, open_bracket, close_bracket, stop };
    static constexpr auto roles = [](bool special) {
        std::array<std::uint8_t, 256> t{};
        t[':'] = colon;
        t['['] = open_bracket;
        t[']'] = close_bracket;
        t['/'] = t['?'] = t['#'] = stop;
        if (special) t['\\'] = stop;
        return t;
    };
    static constexpr auto special_roles = roles(true);
    static constexpr auto other_roles = roles(false);
    const auto& role = is_special() ? special_roles : other_roles;
    bool inside_brackets = false;
    std::size_t end = pointer();
    for (; end < size(); ++end) {
        const std::uint8_t r = role[static_cast<unsigned char>(m_input[end])];
        if (r == other) continue;
        if (r == stop || (r == colon && !inside_brackets)) break;
        if (r == open_bracket) inside_brackets = true;
        if (r == close_bracket) inside_brackets = false;
    }
    const std::string_view buffer = m_input.substr(pointer(), end - pointer());
    if (end < size() && m_input[end] == ':') {
        if (buffer.empty()) return failure(errors::missing_host);
        auto host = detail::parse_host(buffer, !is_special());
        if (!host) return failure(host.error());
        m_url.m_host = std::move(*host);
        m_state = State::port;
        m_pointer = static_cast<std::ptrdiff_t>(end);  // the ':' is consumed
        return true;
    }
    if (is_special() && buffer.empty()) return failure(errors::missing_host);
    auto host = detail::parse_host(buffer, !is_special());
    if (!host) return failure(host.error());
    m_url.m_host = std::move(*host);
    m_state = State::path_start;
    m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
    return true;
}

// §4.4 "port state".
bool Parser::port_state(int /*c*/)
{
    std::size_t end = pointer();
    std::uint32_t port = 0;
    for (; end < size() && is_ascii_digit(m_input[end]); ++end)
        port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(m_input[end] - '0'), 65536);
    if (end < size() && !ends_authority(m_input[end])) return failure(errors::invalid_port);
    if (end > pointer()) {
        if (port > 65535) return failure(errors::port_out_of_range);
        if (port == default_port(m_url.m_special))
            m_url.m_port.reset();
        else
            m_url.m_port = static_cast<std::uint16_t>(port);
    }
    m_state = State::path_start;
    m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
    return true;
}

// §4.4 "file state".
bool Parser::file_state(int c)
{
    m_url.m_scheme = "file";
    m_url.m_special = SpecialScheme::file;
    m_url.m_host.emplace(std::in_place_type<EmptyHost>);
    if (c == '/' || c == '\\') {
        m_state = State::file_slash;
    } else if (m_base != nullptr && m_base->m_special == SpecialScheme::file) {
        m_url.m_host = m_base->m_host;
        m_url.m_path = m_base->m_path;
        m_url.m_query = m_base->m_query;
        if (c == '?') {
            m_url.m_query.emplace();
            m_state = State::query;
        } else if (c == '#') {
            m_url.m_fragment.emplace();
            m_state = State::fragment;
        } else if (c != eof) {
            m_url.m_query.reset();
            if (!starts_with_windows_drive_letter(m_input.substr(pointer())))
                shorten_path();
            else
                m_url.m_path.clear();
            m_state = State::path;
            --m_pointer;
        }
    } else {
        m_state = State::path;
        --m_pointer;
    }
    return true;
}

// §4.4 "file slash state".
bool Parser::file_slash_state(int c)
{
    if (c == '/' || c == '\\') {
        m_state = State::file_host;
        return true;
    }
    if (m_base != nullptr && m_base->m_special == SpecialScheme::file) {
        m_url.m_host = m_base->m_host;
        const auto base_first = first_segment(m_base->m_path);
        if (!starts_with_windows_drive_letter(m_input.substr(pointer())) &&
            is_normalized_windows_drive_letter(base_first)) {
            m_url.m_path += '/';
            m_url.m_path += base_first;
        }
    }
    m_state = State::path;
    --m_pointer;
    return true;
}

// §4.4 "file host state".
bool Parser::file_host_state(int /*c*/)
{
    std::size_t end = pointer();
    while (end < size() && m_input[end] != '/' && m_input[end] != '\\' && m_input[end] != '?' && m_input[end] != '#')
        ++end;
    const std::string_view buffer = m_input.substr(pointer(), end - pointer());
    m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
    if (is_windows_drive_letter(buffer)) {
        // The drive letter is the path's first segment, not a host: it opens
        // the path state's buffer.
        m_url.m_path += '/';
        m_segment_start = m_url.m_path.size();
        m_url.m_path += buffer;
        m_state = State::path;
    } else if (buffer.empty()) {
        m_url.m_host.emplace(std::in_place_type<EmptyHost>);
        m_state = State::path_start;
    } else {
        auto host = detail::parse_host(buffer, !is_special());
        if (!host) return failure(host.error());
        if (const auto* domain = std::get_if<Domain>(&*host); domain != nullptr && domain->ascii == "localhost")
            *host = EmptyHost{};
        m_url.m_host = std::move(*host);
        m_state = State::path_start;
    }
    return true;
}

// §4.4 "path start state".
bool Parser::path_start_state(int c)
{
    if (is_special()) {
        m_state = State::path;
        if (c != '/' && c != '\\') --m_pointer;
    } else if (c == '?') {
        m_url.m_query.emplace();
        m_state = State::query;
    } else if (c == '#') {
        m_url.m_fragment.emplace();
        m_state = State::fragment;
    } else if (c != eof) {
        m_state = State::path;
        if (c != '/') --m_pointer;
    }
    return true;
}

// §4.4 "path state". The state stays the same from segment to segment, so
// this function walks the whole path: each segment is encoded into the end
// of the path as it is read, then finished at its delimiter.
bool Parser::path_state(int c)
{
    const bool special = is_special();
    const ByteClasses& run = special ? special_path_run : path_run;
    auto& path = m_url.m_path;
    if (path.capacity() < path.size() + (size() - pointer()) + 1) path.reserve(path.size() + (size() - pointer()) + 1);
    for (;;) {
        if (m_segment_start == std::string::npos) {
            path += '/';
            m_segment_start = path.size();
        }
        // Step 2: the code points of the segment.
        const std::size_t end = append_encoded_run(path, m_input, pointer(), run);
        m_pointer = static_cast<std::ptrdiff_t>(end);
        c = end < size() ? static_cast<unsigned char>(m_input[end]) : eof;
        // Step 1: c is EOF, '/', '\\' (special), '?' or '#'.
        const bool slash = c == '/' || (special && c == '\\');
        finish_path_segment(slash);
        if (c == '?') {
            m_url.m_query.emplace();
            m_state = State::query;
            return true;
        }
        if (c == '#') {
            m_url.m_fragment.emplace();
            m_state = State::fragment;
            return true;
        }
        if (c == eof) return true;
        ++m_pointer;  // past the slash, on to the next segment
    }
}

// §4.4 "path state", step 1 for the open segment (the buffer).
void Parser::finish_path_segment(bool slash)
{
    auto& path = m_url.m_path;
    const std::string_view buffer = std::string_view(path).substr(m_segment_start);
    if (is_double_dot_segment(buffer)) {
        path.resize(m_segment_start - 1);
        shorten_path();
        if (!slash) path += '/';
    } else if (is_single_dot_segment(buffer)) {
        path.resize(m_segment_start - 1);
        if (!slash) path += '/';
    } else if (is_file() && m_segment_start == 1 && is_windows_drive_letter(buffer)) {
        // The buffer is appended to an empty path: a drive letter is normalized.
        path[m_segment_start + 1] = ':';
    }
    m_segment_start = std::string::npos;
}

// §4.4 "opaque path state".
bool Parser::opaque_path_state(int c)
{
    if (c == '?') {
        m_url.m_query.emplace();
        m_state = State::query;
    } else if (c == '#') {
        m_url.m_fragment.emplace();
        m_state = State::fragment;
    } else if (c == ' ') {
        // A space right before the query or fragment is escaped, so that the
        // serialization does not end the path in a space.
        const auto rest = remaining();
        m_url.m_path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
    } else if (c != eof) {
        const std::size_t end = append_encoded_run(m_url.m_path, m_input, pointer(), opaque_path_run);
        m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
    }
    return true;
}

// §4.4 "query state" (UTF-8 only).
bool Parser::query_state(int c)
{
    if (c == '#') {
        m_url.m_fragment.emplace();
        m_state = State::fragment;
    } else if (c != eof) {
        const std::size_t end =
            append_encoded_run(*m_url.m_query, m_input, pointer(), is_special() ? special_query_run : query_run);
        m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
    }
    return true;
}

// §4.4 "fragment state".
bool Parser::fragment_state(int c)
{
    if (c != eof) {
        append_encoded_run(*m_url.m_fragment, m_input, pointer(), fragment_run);
        m_pointer = static_cast<std::ptrdiff_t>(size()) - 1;
    }
    return true;
}

// §4.1 "shorten a URL's path".
void Parser::shorten_path()
{
    auto& path = m_url.m_path;
    const auto last = path.rfind('/');
    if (last == std::string::npos) return;
    if (is_file() && last == 0 && is_normalized_windows_drive_letter(std::string_view(path).substr(1))) return;
    path.resize(last);
}

Result<Url> parse(std::string_view input, const Url* base)
{
    Result<Url> result(std::in_place);
    if (auto failure = Parser(input, base, *result).run()) return fail(std::move(*failure));
    return result;
}

Result<Url> parse(std::string_view input, const Url& base)
{
    return parse(input, &base);
}

}  // namespace korvane::url
