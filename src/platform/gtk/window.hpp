#pragma once

// A window of the GTK layer: a GtkApplicationWindow holding one WebKitWebView.

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace korvane::platform::gtk {

inline constexpr const char* window_size_error = "a window needs a positive size";
inline constexpr const char* window_gone_error = "the window was closed";
inline constexpr const char* window_hidden_error = "the window is hidden";
inline constexpr const char* window_minimized_error = "the window is minimized";

class GtkShellWindow final : public Window {
public:
    // Creates the window and its web view, shows it and starts loading the
    // content. `on_destroyed` runs when GTK destroys the window (the user
    // closed it); the owner then drops this object.
    static Result<std::unique_ptr<GtkShellWindow>> create(GtkApplication* application, WindowSettings settings,
                                                          std::function<void(GtkShellWindow&)> on_destroyed);
    ~GtkShellWindow() override;

    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    const std::string& label() const override { return m_label; }
    Result<void> load_url(const url::Url& target) override;
    Result<void> restore() override;
    Result<void> show() override;
    Result<void> focus() override;

private:
    GtkShellWindow(std::string label, NavigationRule navigation_rule, NewWindowRule new_window_rule,
                   std::function<void(GtkShellWindow&)> on_destroyed);

    bool is_minimized() const;

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_window_destroy(GtkWidget* widget, gpointer self);

    std::string m_label;
    NavigationRule m_navigation_rule;
    NewWindowRule m_new_window_rule;
    std::function<void(GtkShellWindow&)> m_on_destroyed;
    // Owned by GTK (its list of toplevels): a reference held here would keep
    // the window from ever being disposed. Null once it is destroyed.
    GtkWindow* m_window = nullptr;
    GObjectPtr<WebKitWebView> m_view;
};

}  // namespace korvane::platform::gtk
