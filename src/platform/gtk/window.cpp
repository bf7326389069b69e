#include "platform/gtk/window.hpp"

#include "platform/gtk/page_channel_scripts.hpp"
#include "startup_trace.hpp"

namespace korvane::platform::gtk {
namespace {

std::optional<url::Url> parsed(const char* uri)
{
    if (!uri) return std::nullopt;
    auto url = url::parse(uri);
    if (!url) return std::nullopt;
    return *std::move(url);
}

WebEditingCommand web_editing_command(EditingCommand command)
{
    switch (command) {
    case EditingCommand::undo:
        return WebEditingCommand::undo;
    case EditingCommand::redo:
        return WebEditingCommand::redo;
    case EditingCommand::cut:
        return WebEditingCommand::cut;
    case EditingCommand::copy:
        return WebEditingCommand::copy;
    case EditingCommand::paste:
        return WebEditingCommand::paste;
    case EditingCommand::select_all:
        return WebEditingCommand::select_all;
    }
    return WebEditingCommand::select_all;
}

}  // namespace

GtkShellWindow::GtkShellWindow(App& app, WindowSettings& settings, std::function<void(GtkShellWindow&)> on_destroyed)
    : Window(std::move(settings.label)), m_app(app), m_navigation_rule(std::move(settings.navigation_rule)),
      m_redirect_rule(std::move(settings.redirect_rule)), m_new_window_rule(std::move(settings.new_window_rule)),
      m_uncached(std::move(settings.uncached)), m_on_destroyed(std::move(on_destroyed))
{}

Result<std::unique_ptr<GtkShellWindow>> GtkShellWindow::create(const WindowPlace& place, WindowSettings settings,
                                                               std::function<void(GtkShellWindow&)> on_destroyed)
{
    std::unique_ptr<GtkShellWindow> self(new GtkShellWindow(place.app, settings, std::move(on_destroyed)));

    // The window goes on screen first, before the web view exists: loading
    // WebKit, making the web context and the view and starting the load take
    // as long again as GTK's own start-up, and none of it needs the window
    // unmapped. Its minimum size is set from the start, so the window
    // manager learns the size hints with the window.
    auto* window = GTK_WINDOW(gtk_application_window_new(place.application));
    self->m_window = window;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    // The minimum is the window's inner size, menu bar included, as the
    // default size is: the content takes what the menu bar leaves.
    gtk_widget_set_size_request(GTK_WIDGET(window), settings.min_width, settings.min_height);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), self.get());
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), self.get());
    gtk_window_present(window);
    // Out to the X server now: the window manager maps the window while the
    // web view is made.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
    startup_trace::mark("window-presented");
    // The icon after that: finding or writing its image takes longer than
    // the window manager needs to map the window, and it updates the
    // mapped window all the same.
    if (settings.icon) {
        const std::string name = place.icon_name(*settings.icon);
        gtk_window_set_icon_name(window, name.c_str());
    }

    auto engine = place.engine();
    if (!engine) {
        g_signal_handlers_disconnect_by_data(window, self.get());
        self->m_window = nullptr;
        gtk_window_destroy(window);
        return std::unexpected(engine.error());
    }
    self->m_view = (*engine)->make_view(
        self->web_view_options(std::move(settings.document_start_script), std::move(settings.message_channels)));
    gtk_window_set_child(window, self->m_view->widget());

    self->load(settings.content);
    startup_trace::mark("load-started");
    g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), self.get());
    return self;
}

GtkShellWindow::~GtkShellWindow()
{
    g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
    for (guint timer : m_timers) g_source_remove(timer);
    if (m_window) g_signal_handlers_disconnect_by_data(m_window, this);
}

WebViewOptions GtkShellWindow::web_view_options(std::string document_start_script, std::vector<MessageChannel> channels)
{
    WebViewOptions options;
    // The document-start script goes into the top-level frame of every
    // document the view loads (first page, navigations, reloads), never into
    // embedded frames. The channels' scripts come first, so that it can use
    // them.
    if (!channels.empty()) {
        std::vector<std::string> names;
        for (const auto& channel : channels) names.push_back(channel.name);
        options.scripts.emplace_back(channel_page_script(names), "");
        options.scripts.emplace_back(channel_relay_script(), channel_world);
        options.channel_world = channel_world;
    }
    options.scripts.emplace_back(std::move(document_start_script), "");
    for (auto& channel : channels) {
        auto shared = std::make_shared<MessageChannel>(std::move(channel));
        options.channels.push_back(
            WebChannel{shared->name, [this, shared](std::string body, std::string page_uri,
                                                    std::function<void(Result<std::string>)> finish) {
                           page_message(*shared, std::move(body), page_uri, std::move(finish));
                       }});
    }
    options.allow_navigation = [this](const char* uri, bool redirect) { return allow_navigation(uri, redirect); };
    options.keep_page_on_failure = [this](const char* failing_uri, bool interrupted_by_policy) {
        return keep_page_on_failure(failing_uri, interrupted_by_policy);
    };
    options.load_failed = [this](const char* failing_uri, LoadFailureKind kind, const std::string& reason) {
        const auto failing = parsed(failing_uri);
        return failing && load_failed(*failing, kind, reason);
    };
    options.committed = [this] { load_committed(); };
    options.process_ended = [this](const char* uri) {
        if (const auto shown = parsed(uri)) page_process_ended(*shown, CrashReloadLimit::Clock::now());
    };
    options.close_agreed = [this] { page_agreed_to_close(); };
    options.kept_open = [this] { page_kept_open(); };
    options.leave_question = {std::string(messages::leave_page_question), std::string(messages::leave_page_detail),
                              std::string(messages::stay_button), std::string(messages::leave_button)};
    options.dialog_parent = [this] { return m_window; };
    options.new_window_requested = [this](const char* uri) { new_window_requested(uri); };
    return options;
}

void GtkShellWindow::page_message(const MessageChannel& channel, std::string body, const std::string& page_uri,
                                  std::function<void(Result<std::string>)> finish)
{
    PageReply answer(m_app, std::move(finish));
    auto page_url = page_uri.empty() ? std::unexpected(Error{"no page"}) : url::parse(page_uri);
    if (!is_open() || !page_url || !channel.handler) {
        answer.reject(std::string(messages::page_reply_dropped_error));
        return;
    }
    channel.handler(PageMessage{std::move(body), *std::move(page_url)}, std::move(answer));
}

bool GtkShellWindow::allow_navigation(const char* uri, bool redirect) const
{
    // An address our parser cannot read never loads; a server redirect goes
    // by the redirect rule where there is one.
    const auto target = parsed(uri);
    const NavigationRule& rule = redirect && m_redirect_rule ? m_redirect_rule : m_navigation_rule;
    return target && (!rule || rule(*target));
}

void GtkShellWindow::new_window_requested(const char* uri) const
{
    if (const auto target = parsed(uri); target && m_new_window_rule) m_new_window_rule(*target);
}

void GtkShellWindow::load(const url::Url& target)
{
    m_view->load(target.href().c_str(), m_uncached && m_uncached(target));
}

Result<void> GtkShellWindow::load_url_impl(const url::Url& target)
{
    load(target);
    return {};
}

bool GtkShellWindow::is_visible_impl() const
{
    return gtk_widget_get_visible(GTK_WIDGET(m_window));
}

bool GtkShellWindow::is_minimized_impl() const
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
    return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

Result<void> GtkShellWindow::unminimize_impl()
{
    gtk_window_unminimize(m_window);
    return {};
}

Result<void> GtkShellWindow::present_impl()
{
    gtk_window_present(m_window);
    return {};
}

Result<void> GtkShellWindow::close_impl()
{
    gtk_window_destroy(m_window);
    return {};
}

Result<void> GtkShellWindow::print_impl()
{
    m_view->print();
    return {};
}

Result<void> GtkShellWindow::ask_page_to_close_impl()
{
    m_view->try_close();
    return {};
}

Result<void> GtkShellWindow::show_own_page_impl(const std::string& html, const url::Url& at)
{
    m_view->show_page(html, at.href().c_str());
    return {};
}

Result<void> GtkShellWindow::reload_after_crash_impl(const url::Url& shown)
{
    m_view->reload_after_crash(shown.href().c_str());
    return {};
}

void GtkShellWindow::start_timer_impl(std::chrono::milliseconds delay, std::function<void()> fire)
{
    struct Timer {
        GtkShellWindow* window;
        std::function<void()> fire;
        guint id = 0;
    };
    auto* timer = new Timer{this, std::move(fire)};
    timer->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
            auto* timer = static_cast<Timer*>(data);
            std::erase(timer->window->m_timers, timer->id);
            timer->fire();
            return G_SOURCE_REMOVE;
        },
        timer, +[](gpointer data) { delete static_cast<Timer*>(data); });
    m_timers.push_back(timer->id);
}

gboolean GtkShellWindow::on_close_request(GtkWindow* /*window*/, gpointer data)
{
    // The window manager's close: the page is asked first; the window goes
    // when it agrees (close_impl destroys it).
    static_cast<GtkShellWindow*>(data)->close_requested();
    return TRUE;
}

void GtkShellWindow::on_network_changed(GNetworkMonitor* /*monitor*/, gboolean available, gpointer data)
{
    static_cast<GtkShellWindow*>(data)->network_changed(available);
}

Result<void> GtkShellWindow::minimize_impl()
{
    gtk_window_minimize(m_window);
    return {};
}

Result<void> GtkShellWindow::toggle_maximize_impl()
{
    if (gtk_window_is_maximized(m_window))
        gtk_window_unmaximize(m_window);
    else
        gtk_window_maximize(m_window);
    return {};
}

Result<void> GtkShellWindow::toggle_fullscreen_impl()
{
    if (gtk_window_is_fullscreen(m_window))
        gtk_window_unfullscreen(m_window);
    else
        gtk_window_fullscreen(m_window);
    return {};
}

Result<void> GtkShellWindow::reload_impl()
{
    m_view->reload();
    return {};
}

Result<void> GtkShellWindow::set_zoom_level_impl(double level)
{
    m_view->set_zoom_level(level);
    return {};
}

double GtkShellWindow::zoom_level_impl() const
{
    return m_view->zoom_level();
}

Result<void> GtkShellWindow::execute_editing_command_impl(EditingCommand command)
{
    m_view->execute_editing_command(web_editing_command(command));
    return {};
}

bool GtkShellWindow::refused_foreign_redirect(const char* uri) const
{
    auto target = url::parse(uri);
    if (!target || target->scheme() == "http" || target->scheme() == "https") return false;
    const NavigationRule& rule = m_redirect_rule ? m_redirect_rule : m_navigation_rule;
    return rule && !rule(*target);
}

bool GtkShellWindow::keep_page_on_failure(const char* failing_uri, bool interrupted_by_policy) const
{
    // A load the navigation rule ended (a refused server redirect to a web
    // address) shows no error page: the document shown stays.
    if (interrupted_by_policy) return true;
    // WebKit ends a server redirect to a scheme other than http(s) itself,
    // before any policy decision, and would show its error page for the
    // redirect's target. When the redirect rule refuses that target too (it
    // opens nothing for such schemes), the page stays as well (the view goes
    // back to it where WebKit has already replaced it).
    // Every other failure (the network, a bad answer) keeps WebKit's own
    // error page.
    return failing_uri && refused_foreign_redirect(failing_uri);
}

void GtkShellWindow::on_window_destroy(GtkWidget* /*widget*/, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    g_signal_handlers_disconnect_by_data(self->m_window, self);
    self->m_window = nullptr;
    self->mark_closed();
    if (self->m_on_destroyed) self->m_on_destroyed(*self);
}

}  // namespace korvane::platform::gtk
