#include "platform/app.hpp"

#include "text/display_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace korvane::platform {

Window* App::find_window(std::string_view label)
{
    for (auto& window : m_windows)
        if (window->label() == label && window->is_open()) return window.get();
    return nullptr;
}

Result<Window*> App::create_window(WindowSettings settings)
{
    if (!m_started) return fail(std::string(messages::too_early_window_error));
    KORVANE_TRY(check_window_settings(settings));
    if (find_window(settings.label)) return fail(std::string(messages::duplicate_label_error) + settings.label);
    KORVANE_TRY_ASSIGN(window, create_window_impl(std::move(settings)));
    Window* made = window->get();
    // Closing the last window ends the application: with a download under
    // way the user is asked first, as for Quit.
    made->set_close_guard([this](std::function<void(bool)> answer) {
        if (m_ending || m_windows.size() > 1 || downloads_running() == 0) {
            answer(true);
            return;
        }
        ask_about_downloads([this, answer = std::move(answer)](bool quit_anyway) {
            if (quit_anyway) cancel_downloads();
            answer(quit_anyway);
        });
    });
    // The user stayed on a page that asked: whatever was ending the
    // application (Quit, a restart after an update) is called off.
    made->set_on_kept_open([this] {
        m_ending = false;
        m_restart.reset();
    });
    // The menu's page-first keys act on what the window's page left alone.
    made->m_unhandled_key = [this](const KeyEvent& pressed) { return run_page_first_key(pressed); };
    m_windows.push_back(*std::move(window));
    return made;
}

void App::window_closed(Window& window)
{
    auto it = std::ranges::find_if(m_windows, [&](const auto& w) { return w.get() == &window; });
    if (it == m_windows.end()) return;
    // Called from the toolkit's own destroy callback: drop the label now,
    // free the window once that callback has returned.
    std::shared_ptr<Window> closing(std::move(*it));
    m_windows.erase(it);
    dispatch([closing] {});
    // Ending, and every page has let its window go.
    if (m_ending && m_windows.empty()) quit_impl();
}

void App::dispatch(std::function<void()> work)
{
    dispatch_impl(std::move(work));
}

Result<std::optional<LinkDelivery>> App::current_links()
{
    return m_current_links;
}

void App::on_links(LinkHandler handler)
{
    m_link_handlers.push_back(std::move(handler));
}

void App::post_links(LinkDelivery delivery)
{
    // Through the main-thread queue, so deliveries from any thread keep the
    // order in which they were posted, and a delivery posted before the loop
    // runs is current by the time the setup steps run.
    dispatch([this, delivery = std::move(delivery)]() mutable { deliver_links(std::move(delivery)); });
}

void App::deliver_links(LinkDelivery delivery)
{
    m_current_links = std::move(delivery);
    // A handler may subscribe another; index so that the loop stays valid.
    for (std::size_t i = 0; i < m_link_handlers.size(); ++i) m_link_handlers[i](*m_current_links);
}

Result<void> App::register_scheme(std::string scheme, SchemeHandler handler)
{
    if (!m_windows.empty()) return fail(std::string(messages::scheme_too_late_error));
    KORVANE_TRY(check_scheme_name(scheme));
    if (m_schemes.contains(scheme)) return fail(std::string(messages::scheme_duplicate_error) + scheme);
    register_scheme_impl(scheme);
    m_schemes.emplace(std::move(scheme), std::move(handler));
    return {};
}

SchemeResponse App::answer_scheme_request(std::string_view scheme, const SchemeRequest& request)
{
    const auto found = m_schemes.find(scheme);
    if (found == m_schemes.end() || !found->second)
        return SchemeResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "no handler for this scheme"};
    return checked_scheme_response(found->second(request));
}

Result<void> App::show_message_dialog(MessageDialog dialog, DialogAnswer answer)
{
    KORVANE_TRY(check_message_dialog(dialog));
    Window* parent = nullptr;
    if (dialog.parent) {
        parent = find_window(*dialog.parent);
        if (!parent) return fail(std::string(messages::dialog_unknown_parent_error) + *dialog.parent);
    }
    auto shown = std::make_shared<MessageDialog>(std::move(dialog));
    show_message_dialog_impl(*shown, parent, [shown, answer = std::move(answer)](std::optional<std::size_t> chosen) {
        if (answer) answer(dialog_accepted(*shown, chosen));
    });
    return {};
}

Result<void> App::show_about(AboutDialog about)
{
    if (about.name.empty()) return fail(about_without_name_error);
    Window* parent = nullptr;
    if (about.parent) {
        parent = find_window(*about.parent);
        if (!parent) return fail(std::string(messages::dialog_unknown_parent_error) + *about.parent);
    }
    show_about_impl(about, parent);
    return {};
}

Result<void> App::set_menu(MenuBar menu, MenuActions actions)
{
    if (!m_started) return fail(std::string(messages::too_early_menu_error));
    KORVANE_TRY(check_menu(menu, actions));
    std::vector<std::string> ids;
    for (const auto& [id, handler] : actions) ids.push_back(id);
    KORVANE_TRY(set_menu_impl(menu, ids));
    m_menu_actions = std::move(actions);
    m_menu = std::move(menu);
    return {};
}

bool App::run_page_first_key(const KeyEvent& pressed)
{
    const auto action = page_first_action(m_menu, pressed);
    if (!action) return false;
    activate_menu_action(*action);
    return true;
}

void App::activate_menu_action(std::string_view id)
{
    const auto found = m_menu_actions.find(id);
    if (found != m_menu_actions.end() && found->second) found->second();
}

void App::quit()
{
    dispatch([this] { request_end(); });
}

void App::after_first_page(std::function<void()> work)
{
    if (m_first_page_finished)
        dispatch(std::move(work));
    else
        m_after_first_page.push_back(std::move(work));
}

void App::page_finished()
{
    if (m_first_page_finished) return;
    m_first_page_finished = true;
    for (auto& work : std::exchange(m_after_first_page, {})) work();
}

void App::restart(std::function<void()> after_exit)
{
    dispatch([this, after_exit = std::move(after_exit)]() mutable {
        if (m_restart) return;
        m_restart = std::move(after_exit);
        request_end();
    });
}

void App::request_end()
{
    // A question about ending is already on screen, or the windows are
    // being closed: this request joins that one.
    if (m_end_question || m_ending) return;
    if (downloads_running() == 0) {
        end_loop();
        return;
    }
    ask_about_downloads([this](bool quit_anyway) {
        if (!quit_anyway) return;
        cancel_downloads();
        end_loop();
    });
}

void App::ask_about_downloads(std::function<void(bool quit_anyway)> answered)
{
    // One question at a time; a request while it is open keeps working.
    if (m_end_question) {
        answered(false);
        return;
    }
    MessageDialog question{
        .title = std::string(messages::downloads_running_title),
        .message = std::string(messages::downloads_running_message),
        .kind = DialogKind::warning,
        .buttons = {std::string(messages::quit_anyway_button), std::string(messages::keep_downloading_button)},
        .default_button = 1,
        .parent = std::nullopt,
    };
    Window* parent = m_windows.empty() ? nullptr : m_windows.front().get();
    m_end_question = true;
    show_message_dialog_impl(question, parent,
                             [this, question, answered = std::move(answered)](std::optional<std::size_t> chosen) {
                                 m_end_question = false;
                                 const bool quit_anyway = dialog_accepted(question, chosen);
                                 // The user keeps working: a restart asked for waits
                                 // for the next launch, as after "Later".
                                 if (!quit_anyway) m_restart.reset();
                                 answered(quit_anyway);
                             });
}

void App::cancel_downloads()
{
    cancel_downloads_impl();
    if (!m_downloads) return;
    for (DownloadId id : m_downloads->running_ids()) m_downloads->abandon(id);
}

void App::end_loop()
{
    m_ending = true;
    // Each page is asked; the loop ends once the last window has gone
    // (window_closed). Closing runs the toolkit's destroy callbacks, which
    // take a window off the list: close from a copy of the list.
    std::vector<Window*> open;
    for (auto& window : m_windows) open.push_back(window.get());
    for (Window* window : open) (void)window->close();
    if (m_windows.empty()) quit_impl();
}

namespace {

// A file: address for a local path, every byte outside the unreserved set
// and "/" percent-encoded (so "#", "?" and "%" in a name stay part of it).
std::optional<url::Url> file_url(const std::filesystem::path& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 0xf];
        }
    }
    auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    return *std::move(parsed);
}

}  // namespace

void App::notify(Notification notification, NotificationAnswer answer)
{
    notify_impl(notification, [answer = std::move(answer)](std::string action) {
        if (answer) answer(action);
    });
}

Result<WebsiteDataPlaces> App::website_data()
{
    KORVANE_TRY_ASSIGN(places, website_data_places(m_description.identifier, process_environment));
    KORVANE_TRY(prepare_website_data(*places));
    return *places;
}

Result<DownloadStart> App::download_started(std::string_view suggested_name)
{
    if (!m_downloads) {
        KORVANE_TRY_ASSIGN(folder, download_folder(system_download_folder_impl(), process_environment));
        m_downloads.emplace(*std::move(folder));
    }
    auto started = m_downloads->begin(suggested_name);
    if (!started)
        notify(Notification{fmt::format(messages::download_failed, safe_download_name(suggested_name)),
                            started.error().description,
                            {}});
    return started;
}

void App::download_finished(DownloadId id, std::uint64_t received, std::optional<std::uint64_t> expected)
{
    if (!m_downloads) return;
    if (expected && received < *expected) {
        download_failed(id, fmt::format(messages::download_cut_short, received, *expected), false);
        return;
    }
    const auto name = m_downloads->name_of(id);
    if (!name) return;
    auto saved = m_downloads->finish(id);
    if (!saved) {
        notify(Notification{fmt::format(messages::download_failed, *name), saved.error().description, {}});
        return;
    }
    notify_saved(*saved, m_downloads->path());
}

void App::download_failed(DownloadId id, std::string_view reason, bool cancelled)
{
    if (!m_downloads) return;
    const auto name = m_downloads->name_of(id);
    if (!name) return;
    m_downloads->abandon(id);
    if (!cancelled)
        notify(Notification{fmt::format(messages::download_failed, *name), text::line_for_display(reason), {}});
}

void App::notify_saved(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    Notification notification{
        fmt::format(messages::download_saved, file.filename().string(), folder.filename().string()), "", {}};
    const auto file_address = file_url(file);
    const auto folder_address = file_url(folder);
    if (!m_file_opener || !file_address || !folder_address) {
        notify(std::move(notification));
        return;
    }
    notification.actions = {{std::string(messages::download_action_open), std::string(messages::open_download_button)},
                            {std::string(messages::download_action_show), std::string(messages::show_download_button)}};
    notify(std::move(notification), [opener = m_file_opener, file_address = *file_address,
                                     folder_address = *folder_address](const std::string& action) {
        if (action == messages::download_action_open) opener(file_address);
        if (action == messages::download_action_show) opener(folder_address);
    });
}

}  // namespace korvane::platform
