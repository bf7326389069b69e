#pragma once

// A URL as the WHATWG URL Standard defines it (https://url.spec.whatwg.org/):
// the basic URL parser, the serializer, the getters of the URL API, origins and
// application/x-www-form-urlencoded.

#include "error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::url {

// URL Standard, "hosts": a domain, an IPv4 address, an IPv6 address, an
// opaque host or the empty host.
struct Domain {
    std::string ascii;
    friend bool operator==(const Domain&, const Domain&) = default;
};
struct IPv4 {
    std::uint32_t address = 0;
    friend bool operator==(const IPv4&, const IPv4&) = default;
};
struct IPv6 {
    std::uint16_t pieces[8] = {};
    friend bool operator==(const IPv6&, const IPv6&) = default;
};
struct OpaqueHost {
    std::string text;
    friend bool operator==(const OpaqueHost&, const OpaqueHost&) = default;
};
struct EmptyHost {
    friend bool operator==(const EmptyHost&, const EmptyHost&) = default;
};
using Host = std::variant<Domain, IPv4, IPv6, OpaqueHost, EmptyHost>;

// The host serializer (IPv6 in brackets, compressed).
std::string serialize_host(const Host& host);

// An origin: a tuple (scheme, host, port) or an opaque origin. Every opaque
// origin computed is new and equals only itself (copies of it included).
class Origin {
public:
    // A new opaque origin, as opaque() gives.
    Origin();
    static Origin opaque();
    static Origin tuple(std::string scheme, Host host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return !m_tuple.has_value(); }
    // Tuple parts; only meaningful when !is_opaque().
    const std::string& scheme() const;
    const Host& host() const;
    // The explicit port or, when there is none, the scheme's default port.
    // (The tuple itself keeps no default port, as the URL record does not.)
    std::optional<std::uint16_t> port() const;

    // "Serialization of an origin": "null" for an opaque origin.
    std::string serialize() const;

    // Same origin: equal tuples, or the same opaque origin.
    friend bool operator==(const Origin& a, const Origin& b);

private:
    struct Tuple {
        std::string scheme;
        Host host;
        std::optional<std::uint16_t> port;
    };
    explicit Origin(Tuple tuple) : m_tuple(std::move(tuple)) {}

    std::optional<Tuple> m_tuple;
    std::uint64_t m_opaque_id = 0;  // 0 for a tuple origin
};

// The special schemes of the Standard; `none` for every other scheme.
enum class SpecialScheme : std::uint8_t { none, ftp, file, http, https, ws, wss };
SpecialScheme special_scheme(std::string_view scheme);

// The texts of parse failures, so that callers and tests can compare them.
namespace errors {
inline constexpr std::string_view missing_scheme = "invalid URL: missing scheme";
inline constexpr std::string_view opaque_base =
    "invalid URL: relative reference against a base URL that cannot be a base";
inline constexpr std::string_view missing_host = "invalid URL: missing host";
inline constexpr std::string_view invalid_port = "invalid URL: invalid port";
inline constexpr std::string_view port_out_of_range = "invalid URL: port out of range";
inline constexpr std::string_view invalid_ipv6 = "invalid URL: invalid IPv6 address";
inline constexpr std::string_view unclosed_ipv6 = "invalid URL: unclosed IPv6 address";
inline constexpr std::string_view invalid_ipv4 = "invalid URL: invalid IPv4 address";
inline constexpr std::string_view forbidden_host_code_point = "invalid URL: forbidden code point in host";
inline constexpr std::string_view idna_failure = "invalid URL: host name fails IDNA processing";
inline constexpr std::string_view empty_host = "invalid URL: empty host";
}  // namespace errors

class Url {
public:
    // Components as the Standard's URL record holds them.
    const std::string& scheme() const { return m_scheme; }  // lower case, no ':'
    const std::string& username_component() const { return m_username; }
    const std::string& password_component() const { return m_password; }
    const std::optional<Host>& host_component() const { return m_host; }
    std::optional<std::uint16_t> port_component() const { return m_port; }  // null when default
    bool has_opaque_path() const { return m_path_is_opaque; }
    const std::optional<std::string>& query_component() const { return m_query; }
    const std::optional<std::string>& fragment_component() const { return m_fragment; }
    bool is_special() const { return m_special != SpecialScheme::none; }
    SpecialScheme special_scheme() const { return m_special; }
    // "Includes credentials": a non-empty username or password.
    bool includes_credentials() const { return !m_username.empty() || !m_password.empty(); }

    // The URL serializer; ExcludeFragment::yes leaves out '#' and the fragment.
    enum class ExcludeFragment { no, yes };
    std::string serialize(ExcludeFragment exclude = ExcludeFragment::no) const;

    // URL API getters, exactly as the web-platform-tests data spells them.
    std::string href() const { return serialize(); }
    std::string protocol() const;  // "https:"
    std::string username() const;
    std::string password() const;
    std::string host() const;  // with ":port" when there is one
    std::string hostname() const;
    std::string port() const;      // "" when null
    std::string pathname() const;  // the URL path serializer
    std::string search() const;    // "" or "?query"
    std::string hash() const;      // "" or "#fragment"

    // The port to compare origins with: the explicit port, else the scheme's
    // default port (nullopt for a scheme that has none).
    std::optional<std::uint16_t> port_or_default() const;

    Origin origin() const;

    // Replace the query (no leading '?') or the fragment (no '#'); nullopt
    // removes it. The text is percent-encoded as the query or fragment state
    // does (a '#' in a query included), which leaves an already serialized
    // query, for example from serialize_urlencoded(), exactly as it is.
    void set_query(std::optional<std::string> query);
    void set_fragment(std::optional<std::string> fragment);

    friend bool operator==(const Url& a, const Url& b) { return a.serialize() == b.serialize(); }

private:
    friend class Parser;
    std::string m_scheme;
    SpecialScheme m_special = SpecialScheme::none;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<std::uint16_t> m_port;
    // The path as the URL path serializer writes it: "" for an empty list,
    // "/a/b" for « "a", "b" », or the opaque path itself. One string instead of
    // a list keeps parsing to a single allocation; segments are cut at '/',
    // which no segment can contain (it is a delimiter, never a code point kept).
    std::string m_path;
    bool m_path_is_opaque = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The basic URL parser, without state override. A failure carries a one-line
// reason such as "invalid URL: missing scheme" (the exact texts are the parser's).
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, const Url& base);

// The default port of a special scheme ("http" -> 80), nullopt otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parsing for the toascii data: domain to ASCII with the Standard's flags.
Result<Host> parse_host(std::string_view input, bool is_opaque = false);

// application/x-www-form-urlencoded.
using NameValueList = std::vector<std::pair<std::string, std::string>>;
NameValueList parse_urlencoded(std::string_view input);
std::string serialize_urlencoded(const NameValueList& pairs);

// The percent-encode sets of the Standard, and UTF-8 percent-encoding with them.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, urlencoded };
std::string utf8_percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
// Percent-decode bytes (no UTF-8 validation).
std::string percent_decode(std::string_view input);

}  // namespace korvane::url
