#pragma once

// A named message channel from the page scripts of a window's top-level
// document to the host. The page calls
//     window.korvaneChannels.<name>.postMessage(text)
// which returns a promise: resolved with the host's value (text, normally
// JSON) or rejected with the host's error text. Embedded frames have no
// access to it, whatever their origin.

#include "error.hpp"
#include "platform/messages.hpp"
#include "url/url.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::platform {

class App;

struct PageMessage {
    std::string body;   // the page's text, as sent
    url::Url page_url;  // the top-level document that sent it
};

// The one answer to a page message. Any thread, once: later answers are
// ignored. A reply dropped without an answer rejects the page's promise with
// messages::page_reply_dropped_error, so no promise is left pending for ever.
class PageReply {
public:
    // Main thread: hands the answer to the page (the backend's part).
    using Finish = std::function<void(Result<std::string>)>;

    PageReply(App& app, Finish finish);
    PageReply(PageReply&&) noexcept = default;
    PageReply& operator=(PageReply&&) noexcept;
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    ~PageReply();

    void resolve(std::string value);
    void reject(std::string error_text);

private:
    void answer(Result<std::string> outcome);
    struct State;
    std::shared_ptr<State> m_state;
};

// Main thread. The handler answers through the reply, now or later.
using PageMessageHandler = std::function<void(PageMessage message, PageReply reply)>;

// The most a page message may hold, in bytes of UTF-8. A larger one is
// refused in the page, before it leaves for the host, and again where the
// host receives it, before its text is copied: a page that posts hundreds of
// megabytes then costs the application nothing.
inline constexpr std::size_t max_page_message_size = std::size_t{1} << 20;

struct MessageChannel {
    std::string name;  // a JavaScript identifier of ASCII letters, digits and "_"
    PageMessageHandler handler;
    // The error text the page's promise is rejected with for a message
    // larger than max_page_message_size; the handler never sees it.
    std::string oversize_error = std::string(messages::page_message_too_large_error);
};

Result<void> check_channel_name(std::string_view name);

}  // namespace korvane::platform
