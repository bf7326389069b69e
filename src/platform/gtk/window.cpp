#include "platform/gtk/window.hpp"

#include "platform/gtk/content_focus.hpp"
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
    g_signal_connect(window, "notify::fullscreened", G_CALLBACK(on_fullscreened), self.get());
    // Bubbling: the web view hands a key on only when the page did not
    // prevent it and WebKit's own handling did not take it.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_BUBBLE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), self.get());
    gtk_widget_add_controller(GTK_WIDGET(window), keys);  // takes it
    // The mouse's back and forward buttons: WebKit takes every button and
    // tells nothing of what the page did with it, so they are seen on their
    // way in and act as the back and forward keys do.
    GtkGesture* buttons = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "released", G_CALLBACK(on_button_released), self.get());
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(buttons));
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
    set_content_widget(window, self->m_view->widget());

    self->load(settings.content);
    startup_trace::mark("load-started");
    return self;
}

GtkShellWindow::~GtkShellWindow()
{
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
        std::vector<ChannelScriptEntry> entries;
        for (const auto& channel : channels) entries.push_back({channel.name, channel.oversize_error});
        options.scripts.emplace_back(channel_page_script(entries, max_page_message_size), "");
        options.scripts.emplace_back(channel_relay_script(entries, max_page_message_size), channel_world);
        options.channel_world = channel_world;
    }
    options.scripts.emplace_back(std::move(document_start_script), "");
    for (auto& channel : channels) {
        auto shared = std::make_shared<MessageChannel>(std::move(channel));
        options.channels.push_back(WebChannel{shared->name, max_page_message_size,
                                              [this, shared](std::optional<std::string> body, std::string page_uri,
                                                             std::function<void(Result<std::string>)> finish) {
                                                  page_message(*shared, std::move(body), page_uri, std::move(finish));
                                              }});
    }
    options.allow_navigation = [this](const char* uri, bool redirect) { return allow_navigation(uri, redirect); };
    options.keep_page_on_failure = [this](const char* failing_uri, bool interrupted_by_policy) {
        return keep_page_on_failure(failing_uri, interrupted_by_policy);
    };
    options.reload_after_crash = [this] { return m_crash_reloads.allow(CrashReloadLimit::Clock::now()); };
    options.dialog_parent = [this] { return m_window; };
    options.new_window_requested = [this](const char* uri, bool user_gesture) {
        new_window_requested(uri, user_gesture ? UserGesture::present : UserGesture::absent);
    };
    return options;
}

void GtkShellWindow::page_message(const MessageChannel& channel, std::optional<std::string> body,
                                  const std::string& page_uri, std::function<void(Result<std::string>)> finish)
{
    PageReply answer(m_app, std::move(finish));
    if (!body || body->size() > max_page_message_size) {
        answer.reject(channel.oversize_error);
        return;
    }
    auto page_url = page_uri.empty() ? std::unexpected(Error{"no page"}) : url::parse(page_uri);
    if (!is_open() || !page_url || !channel.handler) {
        answer.reject(std::string(messages::page_reply_dropped_error));
        return;
    }
    channel.handler(PageMessage{*std::move(body), *std::move(page_url)}, std::move(answer));
}

bool GtkShellWindow::allow_navigation(const char* uri, bool redirect) const
{
    // An address our parser cannot read never loads; a server redirect goes
    // by the redirect rule where there is one.
    const auto target = parsed(uri);
    const NavigationRule& rule = redirect && m_redirect_rule ? m_redirect_rule : m_navigation_rule;
    return target && (!rule || rule(*target));
}

void GtkShellWindow::new_window_requested(const char* uri, UserGesture gesture) const
{
    if (const auto target = parsed(uri); target && m_new_window_rule) m_new_window_rule(*target, gesture);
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
    gtk_window_close(m_window);
    return {};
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

Result<void> GtkShellWindow::reload_bypassing_cache_impl()
{
    m_view->reload_bypassing_cache();
    return {};
}

Result<void> GtkShellWindow::go_back_impl()
{
    m_view->go_back();
    return {};
}

Result<void> GtkShellWindow::go_forward_impl()
{
    m_view->go_forward();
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

gboolean GtkShellWindow::on_key_pressed(GtkEventControllerKey* /*controller*/, guint keyval, guint /*keycode*/,
                                        GdkModifierType state, gpointer data)
{
    const char* name = gdk_keyval_name(keyval);
    const KeyChord pressed{name ? name : "", (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
                           (state & GDK_ALT_MASK) != 0, (state & GDK_SUPER_MASK) != 0};
    return static_cast<GtkShellWindow*>(data)->key_left_by_page(pressed);
}

void GtkShellWindow::on_button_released(GtkGestureClick* gesture, int /*presses*/, double /*x*/, double /*y*/,
                                        gpointer data)
{
    // X11 and GDK number the side buttons 8 (back) and 9 (forward); they
    // arrive as the keys that carry the same meaning.
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button != 8 && button != 9) return;
    const KeyChord pressed{gdk_keyval_name(button == 8 ? GDK_KEY_Back : GDK_KEY_Forward)};
    static_cast<GtkShellWindow*>(data)->key_left_by_page(pressed);
}

void GtkShellWindow::on_fullscreened(GObject* /*window*/, GParamSpec* /*property*/, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const bool fullscreen = gtk_window_is_fullscreen(self->m_window);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(self->m_window),
                                            self->fullscreen_changed(fullscreen) == MenuBarVisibility::shown);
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
