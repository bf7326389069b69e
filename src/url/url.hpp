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
struct Domain { std::string ascii; friend bool operator==(const Domain&, const Domain&) = default; };
struct IPv4 { std::uint32_t address = 0; friend bool operator==(const IPv4&, const IPv4&) = default; };
struct IPv6 { std::uint16_t pieces[8] = {}; friend bool operator==(const IPv6&, const IPv6&) = default; };
struct OpaqueHost { std::string text; friend bool operator==(const OpaqueHost&, const OpaqueHost&) = default; };
struct EmptyHost { friend bool operator==(const EmptyHost&, const EmptyHost&) = default; };
using Host = std::variant<Domain, IPv4, IPv6, OpaqueHost, EmptyHost>;

// The host serializer (IPv6 in brackets, compressed).
std::string serialize_host(const Host& host);

// An origin: a tuple (scheme, host, port) or an opaque origin. Every opaque
// origin computed is new and equals only itself (copies of it included).
class Origin {
public:
    static Origin opaque();
    static Origin tuple(std::string scheme, Host host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return !m_tuple.has_value(); }
    // Tuple parts; only meaningful when !is_opaque().
    const std::string& scheme() const;
    const Host& host() const;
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
    std::optional<Tuple> m_tuple;
    std::uint64_t m_opaque_id = 0;
};

class Url {
public:
    // Components as the Standard's URL record holds them.
    const std::string& scheme() const { return m_scheme; }      // lower case, no ':'
    const std::string& username_component() const { return m_username; }
    const std::string& password_component() const { return m_password; }
    const std::optional<Host>& host_component() const { return m_host; }
    std::optional<std::uint16_t> port_component() const { return m_port; } // null when default
    bool has_opaque_path() const { return m_opaque_path.has_value(); }
    const std::optional<std::string>& query_component() const { return m_query; }
    const std::optional<std::string>& fragment_component() const { return m_fragment; }
    bool is_special() const;

    // The URL serializer; ExcludeFragment::yes leaves out '#' and the fragment.
    enum class ExcludeFragment { no, yes };
    std::string serialize(ExcludeFragment exclude = ExcludeFragment::no) const;

    // URL API getters, exactly as the web-platform-tests data spells them.
    std::string href() const { return serialize(); }
    std::string protocol() const;   // "https:"
    std::string username() const;
    std::string password() const;
    std::string host() const;       // with ":port" when there is one
    std::string hostname() const;
    std::string port() const;       // "" when null
    std::string pathname() const;   // the URL path serializer
    std::string search() const;     // "" or "?query"
    std::string hash() const;       // "" or "#fragment"

    // The port to compare origins with: the explicit port, else the scheme's
    // default port (nullopt for a scheme that has none).
    std::optional<std::uint16_t> port_or_default() const;

    Origin origin() const;

    // Replace the query (no '?'); nullopt removes it. The text is taken as it
    // is: callers pass an already serialized query (for example from
    // serialize_urlencoded()).
    void set_query(std::optional<std::string> query);
    void set_fragment(std::optional<std::string> fragment);

    friend bool operator==(const Url& a, const Url& b) { return a.serialize() == b.serialize(); }

private:
    friend class Parser;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_path;           // used when the path is not opaque
    std::optional<std::string> m_opaque_path;  // set when the path is opaque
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

} // namespace korvane::url
