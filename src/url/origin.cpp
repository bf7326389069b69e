// URL Standard §4.7 "Origin" of a URL, and HTML's origins: tuple or opaque,
// "same origin" and "serialization of an origin".

#include "url/detail.hpp"
#include "url/url.hpp"

#include <atomic>

namespace korvane::url {

namespace {
std::uint64_t next_opaque_id()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

Origin::Origin() : m_opaque_id(next_opaque_id())
{}

Origin Origin::opaque()
{
    return Origin();
}

Origin Origin::tuple(std::string scheme, Host host, std::optional<std::uint16_t> port)
{
    // A URL keeps no default port; neither does its origin, so that an
    // explicit default port and none compare equal.
    if (port && port == default_port(scheme)) port.reset();
    return Origin(Tuple{std::move(scheme), std::move(host), port});
}

const std::string& Origin::scheme() const
{
    static const std::string none;
    return m_tuple ? m_tuple->scheme : none;
}

const Host& Origin::host() const
{
    static const Host none = EmptyHost{};
    return m_tuple ? m_tuple->host : none;
}

std::optional<std::uint16_t> Origin::port() const
{
    if (!m_tuple) return std::nullopt;
    return m_tuple->port ? m_tuple->port : default_port(m_tuple->scheme);
}

std::string Origin::serialize() const
{
    if (!m_tuple) return "null";
    std::string out = m_tuple->scheme;
    out += "://";
    detail::append_host_and_port(out, m_tuple->host, m_tuple->port);
    return out;
}

bool operator==(const Origin& a, const Origin& b)
{
    if (a.m_tuple && b.m_tuple)
        return a.m_tuple->scheme == b.m_tuple->scheme && a.m_tuple->host == b.m_tuple->host &&
               a.m_tuple->port == b.m_tuple->port;
    if (!a.m_tuple && !b.m_tuple) return a.m_opaque_id == b.m_opaque_id;
    return false;
}

// §4.7 "origin" of a URL.
Origin Url::origin() const
{
    switch (m_special) {
    case SpecialScheme::ftp:
    case SpecialScheme::http:
    case SpecialScheme::https:
    case SpecialScheme::ws:
    case SpecialScheme::wss:
        // The parser gives every URL of these schemes a host.
        return m_host ? Origin::tuple(m_scheme, *m_host, m_port) : Origin::opaque();
    case SpecialScheme::file:
        return Origin::opaque();  // left to implementations; opaque is the safe choice
    case SpecialScheme::none:
        break;
    }
    if (m_scheme == "blob") {
        // The origin of the URL the path holds, when that is an http(s) URL.
        auto path_url = parse(m_path);
        if (path_url &&
            (path_url->special_scheme() == SpecialScheme::http || path_url->special_scheme() == SpecialScheme::https))
            return path_url->origin();
    }
    return Origin::opaque();
}

}  // namespace korvane::url
