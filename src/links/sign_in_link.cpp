/*
 * Turns custom-scheme links into the studio's callback address. Command-line text is filtered into
 * a delivery, and a delivery is searched for its first link that routes. Start-up and running
 * deliveries share that search, so both apply the same checks on scheme, host, path and token.
 */
#include "links/sign_in_link.hpp"

#include "text/utf8.hpp"

#include <algorithm>

namespace korvane::links {

namespace {

bool is_token_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_valid_token(std::string_view token)
{
    // The length is counted after percent-decoding: %2D arrives as '-' and passes, while '+'
    // arrives as a space and fails.
    return token.size() >= min_token_length && token.size() <= max_token_length &&
           std::ranges::all_of(token, is_token_byte);
}

}  // namespace

std::optional<url::Url> route_sign_in_link(const url::Url& link, const url::Url& studio)
{
    if (link.scheme() != sign_in_scheme) return std::nullopt;
    const auto& host = link.host_component();
    if (!host || url::serialize_host(*host) != sign_in_host) return std::nullopt;
    if (link.has_opaque_path() || link.pathname() != sign_in_path) return std::nullopt;

    // Only the first "token" pair counts, even when a later one would be valid.
    const url::NameValueList pairs = url::parse_urlencoded(link.query_component().value_or(""));
    const auto first_token = std::ranges::find_if(pairs, [](const auto& pair) { return pair.first == token_name; });
    if (first_token == pairs.end() || !is_valid_token(first_token->second)) return std::nullopt;

    auto callback = url::parse(callback_path, studio);
    if (!callback) return std::nullopt;
    // Rebuilt from the checked token alone, so other parameters of the link never reach the
    // studio.
    callback->set_query(url::serialize_urlencoded({{std::string(token_name), first_token->second}}));
    return std::move(*callback);
}

std::optional<url::Url> first_routed_link(const platform::LinkDelivery& delivery, const url::Url& studio)
{
    for (const url::Url& link : delivery) {
        if (auto address = route_sign_in_link(link, studio)) return address;
    }
    return std::nullopt;
}

std::optional<url::Url> choose_first_page(const Result<std::optional<platform::LinkDelivery>>& current_links,
                                          const url::Url& studio)
{
    // Both layers are tested before the double dereference below: a failed result, then a result
    // without a delivery.
    if (!current_links || !*current_links) return std::nullopt;
    return first_routed_link(**current_links, studio);
}

platform::LinkDelivery links_from_arguments(std::span<const std::string> arguments,
                                            std::span<const std::string> schemes)
{
    platform::LinkDelivery delivery;
    for (const std::string& argument : arguments) {
        if (!text::is_valid_utf8(argument)) continue;
        auto link = url::parse(argument);
        if (!link) continue;
        // Parsed schemes are lowercase, so an entry in `schemes` with capitals would match
        // nothing.
        if (std::ranges::find(schemes, link->scheme()) == schemes.end()) continue;
        delivery.push_back(std::move(*link));
    }
    return delivery;
}

}  // namespace korvane::links
