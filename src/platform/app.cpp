#include "platform/app.hpp"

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
    // The menu's page-first keys act on what the window's page left alone.
    (*window)->m_unhandled_key = [this](const KeyEvent& pressed) { return run_page_first_key(pressed); };
    m_windows.push_back(*std::move(window));
    return m_windows.back().get();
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
    dispatch([this] { end_loop(); });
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
        end_loop();
    });
}

void App::end_loop()
{
    // Closing a window runs the toolkit's destroy callbacks, which take it
    // off the list: close from a copy of the list.
    std::vector<Window*> open;
    for (auto& window : m_windows) open.push_back(window.get());
    for (Window* window : open) (void)window->close();
    quit_impl();
}

}  // namespace korvane::platform
