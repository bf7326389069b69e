// URL Standard §4.5 "URL serializing" and §6.1 the URL API's getters; the
// query and fragment setters.

#include "url/detail.hpp"
#include "url/url.hpp"

#include <string>

namespace korvane::url {

std::string Url::serialize(ExcludeFragment exclude) const
{
    std::string out;
    out.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_path.size() +
                (m_query ? m_query->size() : 0) + (m_fragment ? m_fragment->size() : 0) + 48);
    out += m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        if (includes_credentials()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        detail::append_host_and_port(out, *m_host, m_port);
    }
    // Without a host, a path starting with an empty segment would read as an
    // authority; "/." keeps it a path.
    if (!m_host && !m_path_is_opaque && m_path.starts_with("//")) out += "/.";
    out += m_path;
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (exclude == ExcludeFragment::no && m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

std::string Url::protocol() const
{
    return m_scheme + ':';
}

std::string Url::username() const
{
    return m_username;
}

std::string Url::password() const
{
    return m_password;
}

std::string Url::host() const
{
    if (!m_host) return {};
    std::string out;
    detail::append_host_and_port(out, *m_host, m_port);
    return out;
}

std::string Url::hostname() const
{
    return m_host ? serialize_host(*m_host) : std::string();
}

std::string Url::port() const
{
    return m_port ? std::to_string(*m_port) : std::string();
}

std::string Url::pathname() const
{
    // The URL path serializer: the path is kept serialized.
    return m_path;
}

std::string Url::search() const
{
    return (m_query && !m_query->empty()) ? '?' + *m_query : std::string();
}

std::string Url::hash() const
{
    return (m_fragment && !m_fragment->empty()) ? '#' + *m_fragment : std::string();
}

std::optional<std::uint16_t> Url::port_or_default() const
{
    return m_port ? m_port : default_port(m_scheme);
}

// As the query state does with a state override: '#' is part of the query
// and so gets escaped. Text that is already a serialized query (for example
// from serialize_urlencoded()) comes through unchanged.
void Url::set_query(std::optional<std::string> query)
{
    if (!query) {
        m_query.reset();
        return;
    }
    std::string encoded;
    detail::append_percent_encoded(encoded, *query, is_special() ? EncodeSet::special_query : EncodeSet::query);
    m_query = std::move(encoded);
}

void Url::set_fragment(std::optional<std::string> fragment)
{
    if (!fragment) {
        m_fragment.reset();
        return;
    }
    std::string encoded;
    detail::append_percent_encoded(encoded, *fragment, EncodeSet::fragment);
    m_fragment = std::move(encoded);
}

}  // namespace korvane::url
