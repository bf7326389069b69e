#pragma once

// A window of the GTK layer: a GtkApplicationWindow holding one web view.

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/main_thread_queue.hpp"
#include "platform/gtk/web_view.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform::gtk {

// What a window needs of its application.
struct WindowPlace {
    App& app;  // answers page messages
    GtkApplication* application;
    std::function<Result<WebEngine*>()> engine;  // the application's web context, made on first use
    std::function<void()> page_finished;         // a top-level load of the window finished
};

class GtkShellWindow final : public Window {
public:
    // Creates the window and shows it, then makes its web view and starts
    // loading the content. `on_destroyed` runs when GTK destroys the window.
    static Result<std::unique_ptr<GtkShellWindow>> create(const WindowPlace& place, WindowSettings settings,
                                                          std::function<void(GtkShellWindow&)> on_destroyed);
    ~GtkShellWindow() override;

    // Null once GTK has destroyed it.
    GtkWindow* gtk_window() const { return m_window; }
    // The icon's image when the window shows it from memory (no theme icon
    // of its name is installed); null otherwise.
    GdkTexture* icon_texture() const { return m_icon_texture.get(); }

protected:
    Result<void> load_url_impl(const PageLoad& page) override;
    bool is_visible_impl() const override;
    bool is_minimized_impl() const override;
    Result<void> unminimize_impl() override;
    Result<void> present_impl() override;
    Result<void> close_impl() override;
    Result<void> minimize_impl() override;
    Result<void> toggle_maximize_impl() override;
    Result<void> toggle_fullscreen_impl() override;
    Result<void> reload_impl() override;
    Result<void> reload_bypassing_cache_impl() override;
    Result<void> go_back_impl() override;
    Result<void> go_forward_impl() override;
    Result<void> show_find_bar_impl() override;
    Result<void> set_zoom_level_impl(double level) override;
    double zoom_level_impl() const override;
    Result<void> execute_editing_command_impl(EditingCommand command) override;
    Result<void> ask_page_to_close_impl() override;
    Result<void> print_impl() override;
    void start_timer_impl(std::chrono::milliseconds delay, std::function<void()> fire) override;

private:
    // Keeps the label and the rules of `settings`.
    GtkShellWindow(App& app, WindowSettings& settings, std::function<void(GtkShellWindow&)> on_destroyed);

    void load(const PageLoad& page);

    WebViewOptions web_view_options(std::string document_start_script, std::vector<MessageChannel> channels);
    void page_message(const MessageChannel& channel, std::optional<std::string> body, const std::string& page_uri,
                      std::function<void(Result<std::string>)> finish);

    // Every handler of this object on the window and its controllers.
    void disconnect_from(GtkWindow* window);
    static void on_button_released(GtkGestureClick* gesture, int presses, double x, double y, gpointer data);
    // The search bar over `content`, in a box that becomes the window's child.
    GtkWidget* with_find_bar(GtkWidget* content);
    void close_find_bar();
    static void on_find_changed(GtkSearchEntry* entry, gpointer self);
    static gboolean on_find_key(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                                gpointer self);
    static void on_fullscreened(GObject* window, GParamSpec* property, gpointer data);
    static void on_window_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_close_request(GtkWindow* window, gpointer self);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
    static gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                   GdkModifierType state, gpointer self);
    // The menu bar, hidden until F10 or a lone Alt calls it up with its
    // first menu open; hidden again once no menu of it is open.
    static gboolean on_menu_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                        GdkModifierType state, gpointer self);
    static void on_menu_key_released(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                     GdkModifierType state, gpointer self);
    // An open menu's keys: F10 or a second lone Alt closes it.
    static gboolean on_open_menu_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                             GdkModifierType state, gpointer self);
    static void on_open_menu_key_released(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                          GdkModifierType state, gpointer self);
    static void close_menu(GtkEventController* watch);
    static void on_menu_closed(GtkPopover* menu, gpointer self);
    void show_menu_bar();
    void hide_menu_bar();
    GtkWidget* menu_bar() const;

    App& m_app;
    std::function<void(GtkShellWindow&)> m_on_destroyed;
    std::function<void()> m_page_finished;
    // Owned by GTK (its list of toplevels): a reference held here would keep
    // the window from ever being disposed. Null once it is destroyed.
    GtkWindow* m_window = nullptr;
    std::unique_ptr<WebView> m_view;
    Timeouts m_timers;  // removed with the window
    MenuBarKeys m_menu_keys;
    // The search bar over the page, and its field and match count; owned by the window.
    GtkSearchBar* m_find_bar = nullptr;
    GtkSearchEntry* m_find_entry = nullptr;
    GtkLabel* m_find_count = nullptr;
    GObjectPtr<GdkTexture> m_icon_texture;
};

}  // namespace korvane::platform::gtk
