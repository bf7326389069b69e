/*
 * Performs HTTP GETs through one reusable libcurl handle and streams each response to a
 * ResponseSink. create() sets the options that last as long as the handle; get() resets the
 * per-request fields of State, runs the transfer and turns its outcome into an Exchange or an
 * error. During the transfer libcurl calls on_header, which tracks the announced length, and
 * on_write, which gives the sink the head before the first body bytes. These callbacks and get()
 * share State without a lock, so a client must serve one request at a time.
 */
#include "update/http.hpp"

#include "build_settings.hpp"
#include "update/messages.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

namespace korvane::update {
namespace {

// The function-local static makes the global initialisation run once, even when several threads
// create clients together.
void ensure_curl()
{
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)once;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Only `text` is lowered, so `prefix` must already be in lower case.
bool iequals_prefix(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Line ends are cut only at the back: header lines arrive with their CRLF still attached.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// libcurl is given the address of this object and of its error_buffer, so State lives on the heap
// and stays put when an HttpClient is moved.
struct HttpClient::State {
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    // Per request.
    ResponseSink* sink = nullptr;
    bool head_delivered = false;
    // Set when the sink, not the network, ended the transfer; get() then treats libcurl's write
    // error as a success.
    bool stopped = false;
    std::optional<std::uint64_t> content_length;
    // Kept apart from content_length because a header that was seen but did not parse leaves that
    // empty too. The first header counts, so a later duplicate cannot fill the gap.
    bool content_length_seen = false;
    // What a sink threw (out of memory, say): it must not cross libcurl.
    std::optional<std::string> sink_failure;

    // libcurl passes one whole header line per call and does not terminate it with a null, hence
    // the view with an explicit length.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<State*>(user);
        const std::string_view line(data, size * count);
        // Each response (a redirect, an interim 1xx, the final one) starts
        // with its status line; only the last one's headers count.
        if (line.starts_with("HTTP/")) {
            self.content_length.reset();
            self.content_length_seen = false;
        } else if (iequals_prefix(line, "content-length:") && !self.content_length_seen) {
            self.content_length_seen = true;
            // 15 is the length of "content-length:". From "Content-Length: 42\r\n" that leaves "
            // 42\r\n", which is trimmed to "42" and parsed as 42.
            self.content_length = parse_content_length(trim_blanks(line.substr(15)));
        }
        // Any other value would make libcurl fail the transfer.
        return size * count;
    }

    // Returning 0 for a chunk that has bytes makes libcurl end the transfer with
    // CURLE_WRITE_ERROR; `stopped` or sink_failure then tells get() the reason.
    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<State*>(user);
        const std::size_t length = size * count;
        try {
            if (!self.deliver_head()) return 0;  // stops the transfer
            if (!self.sink->on_body({reinterpret_cast<const std::uint8_t*>(data), length})) {
                self.stopped = true;
                return 0;
            }
        } catch (const std::exception& e) {
            // Leaves `stopped` alone, so that get() reports an error and not a transfer that the
            // sink chose to end.
            self.sink_failure = e.what();
            return 0;
        }
        return length;
    }

    // Asks the sink about the head at most once per request. The flag is set before the call, so
    // even a sink that throws is not asked again, and later chunks get the remembered answer.
    bool deliver_head()
    {
        if (head_delivered) return !stopped;
        head_delivered = true;
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (!sink->on_head(static_cast<int>(status), content_length)) stopped = true;
        return !stopped;
    }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : m_state(std::move(state))
{}
// Defaulted here, where State is complete, because unique_ptr needs the full type to destroy it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const HttpOptions& options)
{
    ensure_curl();
    auto state = std::make_unique<State>();
    state->curl.reset(curl_easy_init());
    if (!state->curl) return fail(fmt::format(messages::http_client_error, "libcurl could not allocate a handle"));
    CURL* curl = state->curl.get();
    // One list governs both the first request and redirects, so unless insecure transport is
    // allowed an https address cannot lead to an http one.
    const char* schemes = options.insecure_transport == InsecureTransport::allowed ? "http,https" : "https";
    const std::string agent = user_agent();

    // After the first failure the remaining options are skipped, so `code` keeps the first error
    // and a single test at the end covers them all.
    CURLcode code = CURLE_OK;
    // curl_easy_setopt is variadic and converts nothing, so numbers must already be long: hence
    // the L suffixes and the cast below.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, state->error_buffer.data());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, agent.c_str());  // copied by libcurl
    set(CURLOPT_PROTOCOLS_STR, schemes);
    set(CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a file the option is left untouched and libcurl keeps its default source of roots.
    if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
    // Less than one byte per second over the stall timeout: the transfer is
    // given up (CURLE_OPERATION_TIMEDOUT, "Operation too slow...").
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    // Fewer, larger pieces for archives; the body is copied once either way.
    set(CURLOPT_BUFFERSIZE, 512L * 1024L);
    set(CURLOPT_HEADERFUNCTION, &State::on_header);
    set(CURLOPT_HEADERDATA, state.get());
    set(CURLOPT_WRITEFUNCTION, &State::on_write);
    set(CURLOPT_WRITEDATA, state.get());
    if (code != CURLE_OK) return fail(fmt::format(messages::http_client_error, curl_easy_strerror(code)));
    return HttpClient(std::move(state));
}

// Succeeds for any HTTP status and also when the sink stops the transfer, which the Exchange
// records. Errors stand for transport failures, a header list that cannot be allocated and
// exceptions thrown by the sink. The sink is borrowed for this call only.
Result<Exchange> HttpClient::get(const std::string& url, std::string_view accept, ResponseSink& sink)
{
    State& s = *m_state;
    CURL* curl = s.curl.get();
    s.sink = &sink;
    s.head_delivered = false;
    s.stopped = false;
    s.content_length.reset();
    s.content_length_seen = false;
    // libcurl need not write a message for every failure; clearing the buffer keeps an earlier
    // request's text out of this one's error.
    s.error_buffer[0] = '\0';
    s.sink_failure.reset();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const std::string accept_header = fmt::format("Accept: {}", accept);
    headers.reset(curl_slist_append(nullptr, accept_header.c_str()));
    if (!headers) return fail(fmt::format(messages::http_client_error, "out of memory"));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);

    // Blocks until the transfer ends; on_header and on_write run inside this call, on this thread.
    const CURLcode code = curl_easy_perform(curl);
    // libcurl stores only the pointer to the list, and the handle outlives `headers`: without this
    // it would keep a pointer to freed memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    s.sink = nullptr;

    // Tested first, because a sink that threw also shows up as CURLE_WRITE_ERROR and its own
    // message says more.
    if (s.sink_failure) return fail(fmt::format(messages::transport_error, url, *s.sink_failure));
    // A write error is forgiven only when the sink asked to stop; any other failure is reported,
    // with the detailed text if libcurl left one.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && s.stopped)) {
        const std::string_view detail = s.error_buffer[0] != '\0' ? std::string_view(s.error_buffer.data())
                                                                  : std::string_view(curl_easy_strerror(code));
        return fail(fmt::format(messages::transport_error, url, trim_blanks(detail)));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!s.head_delivered) {
        // An empty body: the sink still hears the head.
        s.sink = &sink;
        // This call is outside on_write, whose catch does not cover it, so an exception from the
        // sink is turned into an error here.
        try {
            s.deliver_head();
        } catch (const std::exception& e) {
            s.sink = nullptr;
            return fail(fmt::format(messages::transport_error, url, e.what()));
        }
        s.sink = nullptr;
    }
    return Exchange{static_cast<int>(status), s.stopped};
}

// Takes one optional '+' and then digits only: "+42" gives 42, while "", "+", "-1" and "42, 42"
// give nothing, and the response then counts as having no announced length.
std::optional<std::uint64_t> parse_content_length(std::string_view value)
{
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the sum cannot wrap. With number at 1844674407370955161, a
        // digit of 5 passes and gives 18446744073709551615, the largest value, while a 6 is
        // refused.
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

// Codes without a case, such as 306 or 599, give nothing and leave the wording to the caller. The
// views point at string literals, so they stay valid for the whole run.
std::optional<std::string_view> reason_phrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return std::nullopt;
    }
}

std::string user_agent()
{
    return fmt::format("{}/{}", messages::user_agent_product, build::version);
}

}  // namespace korvane::update
