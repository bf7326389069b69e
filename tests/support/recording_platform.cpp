/*
 * Stands in for the desktop toolkit in tests by writing calls to a log as text, a verb and often
 * its subject. Windows log through their app's record, which stores the call and its thread, wakes
 * waiting tests and returns an error for verbs listed in failing. Dispatched work sits in a queue
 * until run_dispatched or the run loop takes it, while timers, dialogs and notifications keep
 * their callbacks for the test to call. The facility at the end logs to the test's own list
 * instead.
 */
#include "recording_platform.hpp"

#include <algorithm>
#include <chrono>

namespace korvane::platform::recording {

// ---- RecordingWindow ------------------------------------------------------

RecordingWindow::RecordingWindow(RecordingApp& app, WindowSettings settings)
    : Window(settings), m_app(app), m_settings(std::move(settings))
{}

// The answer is shared with the reply callback, so a handler may reply after this has returned and
// the caller still sees the outcome arrive. An unknown channel fills in a failure at once and runs
// no handler.
std::shared_ptr<RecordingWindow::PageAnswer>
RecordingWindow::send_page_message(std::string_view channel, std::string body, const url::Url& page_url)
{
    auto answer = std::make_shared<PageAnswer>();
    auto found = std::ranges::find_if(m_settings.message_channels, [&](const auto& c) { return c.name == channel; });
    if (found == m_settings.message_channels.end()) {
        answer->outcome = fail("no channel " + std::string(channel));
        return answer;
    }
    PageReply reply(m_app, [answer](Result<std::string> outcome) { answer->outcome = std::move(outcome); });
    found->handler(PageMessage{std::move(body), page_url}, std::move(reply));
    return answer;
}

// The result of record is dropped, so the close goes ahead even if "closed" is listed as failing.
void RecordingWindow::close_by_user()
{
    (void)m_app.record("closed " + label());
    mark_closed();
    m_app.toolkit_closed(*this);
}

Result<void> RecordingWindow::load_url_impl(const PageLoad& load)
{
    // Stored before record can fail, so refused loads are kept as well.
    m_loads.push_back(load.uri);
    m_page_loads.push_back(load);
    return m_app.record("load " + label() + " " + load.uri);
}

Result<void> RecordingWindow::unminimize_impl()
{
    // State changes only when the call is going to succeed. The verb to list in failing is
    // "restore", not the method's name.
    if (!m_app.is_failing("restore")) minimized = false;
    return m_app.record("restore " + label());
}

Result<void> RecordingWindow::present_impl()
{
    if (!m_app.is_failing("present")) visible = true;
    return m_app.record("present " + label());
}

Result<void> RecordingWindow::close_impl()
{
    // "close" reaches the log only when it fails; a successful close is logged as "closed" by
    // close_by_user.
    if (m_app.is_failing("close")) return m_app.record("close " + label());
    close_by_user();
    return {};
}

Result<void> RecordingWindow::ask_page_to_close_impl()
{
    // A failure returns here, before the page is asked. Otherwise the page agrees at once unless
    // page_asks is set, which leaves the answer to the test.
    KORVANE_TRY(m_app.record("ask-close " + label()));
    if (!page_asks) page_agreed_to_close();
    return {};
}

Result<void> RecordingWindow::print_impl()
{
    return m_app.record("print " + label());
}

void RecordingWindow::start_timer_impl(std::chrono::milliseconds delay, std::function<void()> fire)
{
    (void)m_app.record("timer " + label() + " " + std::to_string(delay.count()));
    // Nothing waits for the delay: the callback is only stored, and the test fires it by hand.
    timers.push_back(Timer{delay, std::move(fire)});
}

Result<void> RecordingWindow::minimize_impl()
{
    minimized = true;
    return m_app.record("minimize " + label());
}

Result<void> RecordingWindow::toggle_maximize_impl()
{
    return m_app.record("toggle_maximize " + label());
}

Result<void> RecordingWindow::toggle_fullscreen_impl()
{
    return m_app.record("toggle_fullscreen " + label());
}

Result<void> RecordingWindow::reload_impl()
{
    return m_app.record("reload " + label());
}

Result<void> RecordingWindow::reload_bypassing_cache_impl()
{
    return m_app.record("reload-bypassing-cache " + label());
}

Result<void> RecordingWindow::go_back_impl()
{
    return m_app.record("back " + label());
}

Result<void> RecordingWindow::go_forward_impl()
{
    return m_app.record("forward " + label());
}

Result<void> RecordingWindow::show_find_bar_impl()
{
    return m_app.record("find " + label());
}

Result<void> RecordingWindow::set_zoom_level_impl(double level)
{
    zoom = level;
    return m_app.record("zoom " + label());
}

Result<void> RecordingWindow::execute_editing_command_impl(EditingCommand command)
{
    // Indexed by the enumerator's value, so the order must follow EditingCommand, and a new
    // command needs its name here.
    static constexpr const char* names[] = {"undo", "redo", "cut", "copy", "paste", "select_all"};
    return m_app.record(std::string("edit ") + names[static_cast<int>(command)] + " " + label());
}

// ---- RecordingApp -----------------------------------------------------------

RecordingApp::RecordingApp()
{
    // The default app counts as started already; the NotStarted constructor leaves that step to
    // the test.
    mark_started();
}

RecordingApp::RecordingApp(NotStarted)
{}

Result<void> RecordingApp::record(std::string call)
{
    // The verb is the text before the first space, "load" in "load main ...", or the whole call if
    // there is none. It is copied out before call is moved away.
    const std::string verb = call.substr(0, call.find(' '));
    {
        std::lock_guard hold(m_mutex);
        m_calls.push_back(std::move(call));
        // Pushed under the same lock as the call, so index i in both lists means the same call.
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    if (is_failing(verb)) return fail(verb + " failed");
    return {};
}

std::vector<std::string> RecordingApp::calls() const
{
    std::lock_guard hold(m_mutex);
    return m_calls;
}

std::vector<std::thread::id> RecordingApp::threads() const
{
    std::lock_guard hold(m_mutex);
    return m_threads;
}

std::vector<std::string> RecordingApp::wait_for_calls(std::size_t count) const
{
    std::unique_lock hold(m_mutex);
    // Returns at once if the count is already reached and gives up after ten seconds. The list may
    // then be shorter than asked, so callers must check its size.
    m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_calls.size() >= count; });
    return m_calls;
}

bool RecordingApp::is_failing(std::string_view verb) const
{
    return std::ranges::find(failing, verb) != failing.end();
}

std::size_t RecordingApp::wait_for_dispatched(std::size_t count) const
{
    std::unique_lock hold(m_mutex);
    // Counts all work ever dispatched; running it does not lower the number, unlike pending().
    m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_dispatch_count >= count; });
    return m_dispatch_count;
}

std::size_t RecordingApp::pending() const
{
    std::lock_guard hold(m_mutex);
    return m_dispatched.size();
}

void RecordingApp::run_dispatched()
{
    for (;;) {
        std::function<void()> work;
        {
            // The lock ends before work runs, because work may dispatch more and would otherwise
            // deadlock on the mutex. Work added that way runs in this same call.
            std::lock_guard hold(m_mutex);
            if (m_dispatched.empty()) return;
            work = std::move(m_dispatched.front());
            m_dispatched.pop_front();
        }
        work();
    }
}

void RecordingApp::answer_dialog(std::size_t index, std::optional<std::size_t> button)
{
    // Moved out and cleared before the call, so a second answer does nothing and the callback may
    // open another dialog, growing the list, while it runs. An index out of range throws.
    auto chosen = std::move(dialogs.at(index).chosen);
    dialogs.at(index).chosen = nullptr;
    if (chosen) chosen(button);
}

Result<std::unique_ptr<Window>> RecordingApp::create_window_impl(WindowSettings settings)
{
    // With "create" failing, the attempt is logged but no window is made.
    if (auto created = record("create " + settings.label); !created) return std::unexpected(created.error());
    return std::make_unique<RecordingWindow>(*this, std::move(settings));
}

void RecordingApp::dispatch_impl(std::function<void()> work)
{
    std::lock_guard hold(m_mutex);
    m_dispatched.push_back(std::move(work));
    ++m_dispatch_count;
    m_changed.notify_all();
}

void RecordingApp::register_scheme_impl(const std::string& scheme)
{
    (void)record("scheme " + scheme);
}

void RecordingApp::show_message_dialog_impl(const MessageDialog& dialog, Window* parent,
                                            std::function<void(std::optional<std::size_t>)> chosen)
{
    (void)record("dialog " + dialog.title);
    dialogs.push_back(ShownDialog{dialog, parent ? parent->label() : "", std::move(chosen)});
}

void RecordingApp::show_about_impl(const AboutDialog& about, Window* parent)
{
    (void)record("about " + about.name + " " + about.version);
    abouts.emplace_back(about, parent ? parent->label() : "");
}

Result<void> RecordingApp::set_menu_impl(const MenuBar& bar, const std::vector<std::string>& action_ids)
{
    std::string call = "menu";
    for (const auto& id : action_ids) call += " " + id;
    // The menu is replaced only if the call succeeds, so a failure leaves the former one in place.
    if (auto installed = record(call); !installed) return installed;
    menu = bar;
    return {};
}

Result<void> RecordingApp::start_impl(const AppDescription& description)
{
    return record("start " + description.identifier);
}

int RecordingApp::run_loop_impl(std::function<void()> ready)
{
    (void)record("run");
    // Work queued before the start runs ahead of ready.
    run_dispatched();
    ready();
    // Ends when the queue is empty instead of waiting for events, so a test cannot hang here.
    // After quit, remaining work stays queued. pending() takes the lock itself, so it is called
    // before the lock below.
    while (!m_quit && pending() > 0) {
        std::function<void()> work;
        {
            std::lock_guard hold(m_mutex);
            work = std::move(m_dispatched.front());
            m_dispatched.pop_front();
        }
        work();
    }
    return 0;
}

void RecordingApp::quit_impl()
{
    (void)record("quit");
    m_quit = true;
}

void RecordingApp::notify_impl(const Notification& notification, std::function<void(std::string)> chosen)
{
    (void)record("notify " + notification.title);
    notifications.push_back(ShownNotification{notification, std::move(chosen)});
}

void RecordingApp::cancel_downloads_impl()
{
    (void)record("cancel downloads");
    ++downloads_cancelled;
}

// ---- RecordingFacility ------------------------------------------------------

RecordingFacility::RecordingFacility(std::string name, std::vector<std::string>& log, Result<Outcome> answer,
                                     std::function<void(App&)> during)
    : m_name(std::move(name)), m_log(log), m_answer(std::move(answer)), m_during(std::move(during))
{}

Result<Facility::Outcome> RecordingFacility::initialise(App& app)
{
    // Logged before during runs, so whatever that callback logs comes after this entry.
    m_log.push_back("init " + m_name);
    if (m_during) m_during(app);
    return m_answer;
}

}  // namespace korvane::platform::recording
