#pragma once

// A window of the GTK layer: a GtkApplicationWindow holding one WebKitWebView.

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform::gtk {

// What a window needs of its application.
struct WindowPlace {
    App& app;  // answers page messages
    GtkApplication* application;
    WebKitWebContext* context;                                // the application's schemes
    std::function<std::string(const WindowIcon&)> icon_name;  // the theme name to show the icon under
};

class GtkShellWindow final : public Window {
public:
    // Creates the window and its web view, shows it and starts loading the
    // content. `on_destroyed` runs when GTK destroys the window.
    static std::unique_ptr<GtkShellWindow> create(const WindowPlace& place, WindowSettings settings,
                                                  std::function<void(GtkShellWindow&)> on_destroyed);
    ~GtkShellWindow() override;

    // Null once GTK has destroyed it.
    GtkWindow* gtk_window() const { return m_window; }

protected:
    Result<void> load_url_impl(const url::Url& target) override;
    bool is_visible_impl() const override;
    bool is_minimized_impl() const override;
    Result<void> unminimize_impl() override;
    Result<void> present_impl() override;
    Result<void> close_impl() override;
    Result<void> minimize_impl() override;
    Result<void> toggle_maximize_impl() override;
    Result<void> toggle_fullscreen_impl() override;
    Result<void> reload_impl() override;
    Result<void> set_zoom_level_impl(double level) override;
    double zoom_level_impl() const override;
    Result<void> execute_editing_command_impl(EditingCommand command) override;

private:
    struct Channel {
        GtkShellWindow* window;
        MessageChannel channel;
    };

    // Takes the label and the rules out of `settings`.
    GtkShellWindow(App& app, WindowSettings& settings, std::function<void(GtkShellWindow&)> on_destroyed);

    // A top-level load; an uncached address asks the caches to keep nothing.
    void load(const url::Url& target);

    void connect_channels(WebKitUserContentManager* manager, std::vector<MessageChannel> channels);

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    // A server redirect to a scheme other than http(s) that the redirect rule
    // refuses (WebKit ends such loads itself, without a policy decision).
    bool refused_foreign_redirect(const char* uri) const;

    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer self);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static void on_window_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_page_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer channel);

    App& m_app;
    NavigationRule m_navigation_rule;
    NavigationRule m_redirect_rule;
    NewWindowRule m_new_window_rule;
    UncachedAddress m_uncached;
    std::function<void(GtkShellWindow&)> m_on_destroyed;
    // Owned by GTK (its list of toplevels): a reference held here would keep
    // the window from ever being disposed. Null once it is destroyed.
    GtkWindow* m_window = nullptr;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitUserContentManager> m_content;
    std::vector<std::unique_ptr<Channel>> m_channels;
};

}  // namespace korvane::platform::gtk
