#include "platform/gtk/window.hpp"

#include "platform/gtk/performance_settings.hpp"

namespace korvane::platform::gtk {
namespace {

// The web view's settings: WebKit's defaults (its own user agent, popups
// only on a user gesture) with the developer tools off, plus the tuned
// choices of performance_settings.
GObjectPtr<WebKitSettings> web_view_settings()
{
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    apply_web_view_performance_settings(settings.get());
    return settings;
}

// The document-start script, injected into the top-level frame of every
// document the view loads (first page, navigations, reloads), never into
// embedded frames.
GObjectPtr<WebKitUserContentManager> user_content(const std::string& document_start_script)
{
    GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    if (!document_start_script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    }
    return manager;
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

}  // namespace

GtkShellWindow::GtkShellWindow(std::string label, NavigationRule navigation_rule, NewWindowRule new_window_rule,
                               std::function<void(GtkShellWindow&)> on_destroyed)
    : m_label(std::move(label)), m_navigation_rule(std::move(navigation_rule)),
      m_new_window_rule(std::move(new_window_rule)), m_on_destroyed(std::move(on_destroyed))
{}

Result<std::unique_ptr<GtkShellWindow>> GtkShellWindow::create(GtkApplication* application, WindowSettings settings,
                                                               std::function<void(GtkShellWindow&)> on_destroyed)
{
    if (settings.width <= 0 || settings.height <= 0) return fail(window_size_error);
    std::unique_ptr<GtkShellWindow> self(
        new GtkShellWindow(std::move(settings.label), std::move(settings.navigation_rule),
                           std::move(settings.new_window_rule), std::move(on_destroyed)));

    auto content_manager = user_content(settings.document_start_script);
    auto web_settings = web_view_settings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_manager.get(),
                                              "settings", web_settings.get(), nullptr));
    // A floating widget until a parent takes it; keep our own reference.
    self->m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    auto* window = GTK_WINDOW(gtk_application_window_new(application));
    self->m_window = window;
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    // The minimum inner size is the web view's minimum: the window cannot be
    // made smaller than its content allows.
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
    gtk_window_set_child(window, GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), self.get());

    webkit_web_view_load_uri(view, settings.content.href().c_str());
    gtk_window_present(window);
    return self;
}

GtkShellWindow::~GtkShellWindow()
{
    if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_window) g_signal_handlers_disconnect_by_data(m_window, this);
}

Result<void> GtkShellWindow::load_url(const url::Url& target)
{
    if (!m_window) return fail(window_gone_error);
    webkit_web_view_load_uri(m_view.get(), target.href().c_str());
    return {};
}

bool GtkShellWindow::is_minimized() const
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
    return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

Result<void> GtkShellWindow::restore()
{
    if (!m_window) return fail(window_gone_error);
    if (is_minimized()) gtk_window_unminimize(m_window);
    return {};
}

Result<void> GtkShellWindow::show()
{
    if (!m_window) return fail(window_gone_error);
    gtk_window_present(m_window);
    return {};
}

Result<void> GtkShellWindow::focus()
{
    if (!m_window) return fail(window_gone_error);
    if (!gtk_widget_get_visible(GTK_WIDGET(m_window))) return fail(window_hidden_error);
    if (is_minimized()) return fail(window_minimized_error);
    gtk_window_present(m_window);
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
        const bool allowed = target && (!self->m_navigation_rule || self->m_navigation_rule(*target));
        if (allowed)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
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

void GtkShellWindow::on_window_destroy(GtkWidget* /*widget*/, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    g_signal_handlers_disconnect_by_data(self->m_window, self);
    self->m_window = nullptr;
    if (self->m_on_destroyed) self->m_on_destroyed(*self);
}

}  // namespace korvane::platform::gtk
