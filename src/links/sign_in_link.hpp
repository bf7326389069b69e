#pragma once

// Sign-in links: korvane://auth/callback?token=T turned into the studio's
// callback address, at start (the first page) and while running (the handler
// of link deliveries).

#include "error.hpp"
#include "platform/platform.hpp"
#include "url/url.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::links {

inline constexpr std::string_view sign_in_scheme = "korvane";
inline constexpr std::string_view sign_in_host = "auth";
inline constexpr std::string_view sign_in_path = "/callback";
inline constexpr std::string_view token_name = "token";
inline constexpr std::string_view callback_path = "/v1/auth/callback";
inline constexpr std::size_t min_token_length = 16;
inline constexpr std::size_t max_token_length = 128;

// The callback address for a well-formed sign-in link, nothing for any other
// link. Pure; never logs (the token must stay out of every output).
std::optional<url::Url> route_sign_in_link(const url::Url& link, const url::Url& studio);

// The first page chosen from the link receiver's current links: the callback
// address of the first link that routes, else nothing (an error or no
// delivery counts as an empty list).
std::optional<url::Url> choose_first_page(const Result<std::optional<platform::LinkDelivery>>& current_links,
                                          const url::Url& studio);

// The callback address of the first link in `delivery` that routes.
std::optional<url::Url> first_routed_link(const platform::LinkDelivery& delivery, const url::Url& studio);

// The link receiver's filter over command-line arguments (program path
// excluded): those that are valid UTF-8 and parse as absolute URLs of one of
// `schemes`, in order. Everything else is dropped silently.
platform::LinkDelivery links_from_arguments(std::span<const std::string> arguments,
                                            std::span<const std::string> schemes);

}  // namespace korvane::links
