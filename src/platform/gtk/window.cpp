#include "platform/gtk/window.hpp"

#include "platform/gtk/page_channel_scripts.hpp"
#include "platform/gtk/performance_settings.hpp"
#include "platform/gtk/script_dialog.hpp"

namespace korvane::platform::gtk {
namespace {

// The web view's settings: WebKit's defaults (its own user agent) with the
// developer tools off, plus the tuned choices of performance_settings.
GObjectPtr<WebKitSettings> web_view_settings()
{
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // WebKit's popup blocker would drop a window.open or target=_blank made
    // without a user gesture before the new-window rule sees it; with it off
    // every request reaches the rule, which never opens a window.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    apply_web_view_performance_settings(settings.get());
    return settings;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world)
{
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

std::optional<url::Url> request_url(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return std::nullopt;
    auto parsed = url::parse(uri);
    if (!parsed) return std::nullopt;
    return *std::move(parsed);
}

const char* editing_command_name(EditingCommand command)
{
    switch (command) {
    case EditingCommand::undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case EditingCommand::redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case EditingCommand::cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case EditingCommand::copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case EditingCommand::paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case EditingCommand::select_all:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
    return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

}  // namespace

GtkShellWindow::GtkShellWindow(App& app, WindowSettings& settings, std::function<void(GtkShellWindow&)> on_destroyed)
    : Window(std::move(settings.label)), m_app(app), m_navigation_rule(std::move(settings.navigation_rule)),
      m_redirect_rule(std::move(settings.redirect_rule)), m_new_window_rule(std::move(settings.new_window_rule)),
      m_uncached(std::move(settings.uncached)), m_on_destroyed(std::move(on_destroyed))
{}

std::unique_ptr<GtkShellWindow> GtkShellWindow::create(const WindowPlace& place, WindowSettings settings,
                                                       std::function<void(GtkShellWindow&)> on_destroyed)
{
    std::unique_ptr<GtkShellWindow> self(new GtkShellWindow(place.app, settings, std::move(on_destroyed)));

    // The document-start script goes into the top-level frame of every
    // document the view loads (first page, navigations, reloads), never into
    // embedded frames. The channels come first, so that it can use them.
    self->m_content.reset(webkit_user_content_manager_new());
    self->connect_channels(self->m_content.get(), std::move(settings.message_channels));
    if (!settings.document_start_script.empty())
        add_script(self->m_content.get(), settings.document_start_script, nullptr);

    auto web_settings = web_view_settings();
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", place.context, "user-content-manager",
                                     self->m_content.get(), "settings", web_settings.get(), nullptr));
    // A floating widget until a parent takes it; keep our own reference.
    self->m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    auto* window = GTK_WINDOW(gtk_application_window_new(place.application));
    self->m_window = window;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    gtk_window_set_title(window, settings.title.c_str());
    if (settings.icon) {
        const std::string name = place.icon_name(*settings.icon);
        gtk_window_set_icon_name(window, name.c_str());
    }
    gtk_window_set_default_size(window, settings.width, settings.height);
    // The minimum inner size is the web view's minimum: the window cannot be
    // made smaller than its content allows.
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
    gtk_window_set_child(window, GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), self.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self.get());
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), self.get());

    self->load(settings.content);
    gtk_window_present(window);
    return self;
}

GtkShellWindow::~GtkShellWindow()
{
    for (auto& channel : m_channels) g_signal_handlers_disconnect_by_data(m_content.get(), channel.get());
    if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_window) g_signal_handlers_disconnect_by_data(m_window, this);
}

void GtkShellWindow::connect_channels(WebKitUserContentManager* manager, std::vector<MessageChannel> channels)
{
    if (channels.empty()) return;
    std::vector<std::string> names;
    for (auto& channel : channels) {
        names.push_back(channel.name);
        // Registered in a world of its own, which only the top-level
        // document's relay script enters: embedded frames, of any origin,
        // cannot reach the handler.
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.name.c_str(),
                                                                               channel_world);
        auto binding = std::make_unique<Channel>(this, std::move(channel));
        const std::string signal = "script-message-with-reply-received::" + binding->channel.name;
        g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_page_message), binding.get());
        m_channels.push_back(std::move(binding));
    }
    add_script(manager, channel_page_script(names), nullptr);
    add_script(manager, channel_relay_script(), channel_world);
}

gboolean GtkShellWindow::on_page_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data)
{
    auto* binding = static_cast<Channel*>(data);
    GtkShellWindow* self = binding->window;
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply), ReplyUnref{});
    // The answer is made in the message's own context.
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), GObjectUnref{});
    PageReply answer(self->m_app, [held, context](Result<std::string> outcome) {
        if (outcome) {
            GBytes* bytes = g_bytes_new(outcome->data(), outcome->size());
            GObjectPtr<JSCValue> text(jsc_value_new_string_from_bytes(context.get(), bytes));
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(held.get(), text.get());
        } else {
            webkit_script_message_reply_return_error_message(held.get(), outcome.error().description.c_str());
        }
    });

    const char* page = self->m_view ? webkit_web_view_get_uri(self->m_view.get()) : nullptr;
    auto page_url = page ? url::parse(page) : std::unexpected(Error{"no page"});
    if (!self->is_open() || !page_url || !binding->channel.handler) {
        answer.reject(page_reply_dropped_error);
        return TRUE;
    }
    GCharPtr body(jsc_value_to_string(value));
    binding->channel.handler(PageMessage{body ? body.get() : "", *std::move(page_url)}, std::move(answer));
    return TRUE;
}

void GtkShellWindow::load(const url::Url& target)
{
    GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(target.href().c_str()));
    if (m_uncached && m_uncached(target)) {
        // A request's own no-store keeps the answer out of WebKit's disk and
        // memory caches whatever the server sends; other loads keep theirs.
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get()))
            soup_message_headers_replace(headers, "Cache-Control", "no-store");
    }
    webkit_web_view_load_request(m_view.get(), request.get());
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
    webkit_web_view_reload(m_view.get());
    return {};
}

Result<void> GtkShellWindow::set_zoom_level_impl(double level)
{
    webkit_web_view_set_zoom_level(m_view.get(), level);
    return {};
}

double GtkShellWindow::zoom_level_impl() const
{
    return webkit_web_view_get_zoom_level(m_view.get());
}

Result<void> GtkShellWindow::execute_editing_command_impl(EditingCommand command)
{
    webkit_web_view_execute_editing_command(m_view.get(), editing_command_name(command));
    return {};
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Every navigation of every frame comes here, server redirects too;
        // an address our parser cannot read never loads.
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const auto target = request_url(action);
        const bool redirect = webkit_navigation_action_is_redirect(action);
        const NavigationRule& rule =
            redirect && self->m_redirect_rule ? self->m_redirect_rule : self->m_navigation_rule;
        const bool allowed = target && (!rule || rule(*target));
        if (allowed) {
            webkit_policy_decision_use(decision);
        } else {
            // A refused redirect fails its load "by policy change"
            // (on_load_failed keeps the document shown).
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (const auto target = request_url(action); target && self->m_new_window_rule)
            self->m_new_window_rule(*target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        // Responses keep WebKit's own handling.
        return FALSE;
    }
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer data)
{
    // window.open() arrives here without a policy decision (a link or form
    // targeting a new window comes through decide-policy and is ignored
    // there, so it never gets this far). No second web view, ever.
    auto* self = static_cast<GtkShellWindow*>(data);
    if (const auto target = request_url(action); target && self->m_new_window_rule) self->m_new_window_rule(*target);
    return nullptr;
}

bool GtkShellWindow::refused_foreign_redirect(const char* uri) const
{
    auto target = url::parse(uri);
    if (!target || target->scheme() == "http" || target->scheme() == "https") return false;
    const NavigationRule& rule = m_redirect_rule ? m_redirect_rule : m_navigation_rule;
    return rule && !rule(*target);
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* failing_uri,
                                        GError* error, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // A load the navigation rule ended (a refused server redirect to a web
    // address) shows no error page: the document shown stays.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    // WebKit ends a server redirect to a scheme other than http(s) itself,
    // before any policy decision, and would show its error page for the
    // redirect's target. When the redirect rule refuses that target too (it
    // opens nothing for such schemes), the document shown stays as well.
    if (failing_uri && self->refused_foreign_redirect(failing_uri)) return TRUE;
    // Every other failure (the network, a bad answer) keeps WebKit's own
    // error page.
    return FALSE;
}

gboolean GtkShellWindow::on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->m_window) return FALSE;
    show_script_dialog(self->m_window, dialog);
    return TRUE;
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
