/*
 * Carries one answer per page message from any thread back to the main thread, and checks channel
 * names. resolve, reject, the destructor and move assignment all go through answer, which lets the
 * first one win and dispatches it.
 */
#include "platform/page_channel.hpp"

#include "platform/app.hpp"

#include <algorithm>
#include <atomic>

namespace korvane::platform {

struct PageReply::State {
    App* app;
    Finish finish;
    std::atomic<bool> answered{false};
};

PageReply::PageReply(App& app, Finish finish) : m_state(std::make_shared<State>(&app, std::move(finish)))
{}

PageReply& PageReply::operator=(PageReply&& other) noexcept
{
    if (this != &other) {
        // Answers the old message before its state is replaced.
        answer(fail(std::string(messages::page_reply_dropped_error)));
        m_state = std::move(other.m_state);
    }
    return *this;
}

PageReply::~PageReply()
{
    answer(fail(std::string(messages::page_reply_dropped_error)));
}

void PageReply::resolve(std::string value)
{
    answer(std::move(value));
}

void PageReply::reject(std::string error_text)
{
    answer(fail(std::move(error_text)));
}

void PageReply::answer(Result<std::string> outcome)
{
    // A moved-from reply has no state and stays silent. The exchange is atomic, so of two threads
    // answering at once only one sees false and goes on.
    if (!m_state || m_state->answered.exchange(true)) return;
    // The page is answered on the main thread, whichever thread replied.
    m_state->app->dispatch([state = m_state, outcome = std::move(outcome)]() mutable {
        if (state->finish) state->finish(std::move(outcome));
    });
}

Result<void> check_channel_name(std::string_view name)
{
    // A leading digit is refused below: "page2" passes, "2page" does not.
    const auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (name.empty() || (name.front() >= '0' && name.front() <= '9') || !std::ranges::all_of(name, word))
        return fail(std::string(messages::channel_name_error) + std::string(name));
    return {};
}

}  // namespace korvane::platform
