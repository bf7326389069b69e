#pragma once

// The update client's HTTPS requests, through libcurl: system trust roots,
// full certificate and host-name verification, redirects followed within the
// allowed schemes; no limit on the whole transfer, only on a stall (no byte
// for the stall timeout).

#include "error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::update {

enum class InsecureTransport { forbidden, allowed };

inline constexpr std::chrono::seconds default_stall_timeout{300};

struct HttpOptions {
    InsecureTransport insecure_transport = InsecureTransport::forbidden;
    // Trust exactly this CA bundle instead of the system's roots. Only tests
    // set it, to reach their own HTTPS server.
    std::optional<std::filesystem::path> ca_file;
    // A transfer that delivers no byte for this long fails, so a stalled
    // server cannot hold the update task forever.
    std::chrono::seconds stall_timeout = default_stall_timeout;
};

// Receives one response as it arrives.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // Once, before the first body byte, with the final status (after
    // redirects) and the Content-Length header as read by
    // parse_content_length. Return false to stop without reading the body.
    virtual bool on_head(int status, std::optional<std::uint64_t> content_length) = 0;
    // Each piece of the body, in order. Return false to stop reading.
    virtual bool on_body(std::span<const std::uint8_t> chunk) = 0;
};

struct Exchange {
    int status = 0;
    // The sink stopped the transfer; the body was not read to its end.
    bool stopped = false;
};

class HttpClient {
public:
    static Result<HttpClient> create(const HttpOptions& options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET `url` with the given Accept value and our User-Agent. A transport
    // failure (connection, TLS, a broken body) is an error; any status is an
    // Exchange.
    Result<Exchange> get(const std::string& url, std::string_view accept, ResponseSink& sink);

private:
    struct State;
    explicit HttpClient(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// "Content-Length" as a decimal number: an optional "+", then digits only
// (surrounding blanks are not part of the value). Anything else is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> reason_phrase(int status);

// "korvane-desktop-updater/<version>".
std::string user_agent();

}  // namespace korvane::update
