#pragma once

// The GTK 4 backend of the application handle: only what needs GTK and
// WebKit (the latter through web_view.hpp); the rules are the neutral App's.

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/main_thread_queue.hpp"
#include "platform/gtk/window.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform::gtk {

inline constexpr const char* no_display_error = "cannot open a display";

class GtkShellApp final : public App {
public:
    GtkShellApp() = default;
    ~GtkShellApp() override;

protected:
    Result<std::unique_ptr<Window>> create_window_impl(WindowSettings settings) override;
    void dispatch_impl(std::function<void()> work) override;
    void dispatch_after_impl(std::chrono::milliseconds delay, std::function<void()> work) override;
    void register_scheme_impl(const std::string& scheme) override;
    void show_message_dialog_impl(const MessageDialog& dialog, Window* parent,
                                  std::function<void(std::optional<std::size_t>)> chosen) override;
    void show_about_impl(const AboutDialog& about, Window* parent) override;
    Result<void> set_menu_impl(const MenuBar& menu, const std::vector<std::string>& action_ids) override;
    Result<void> start_impl(const AppDescription& description) override;
    int run_loop_impl(std::function<void()> ready) override;
    void quit_impl() override;
    void notify_impl(const Notification& notification, std::function<void(std::string)> chosen) override;
    std::optional<std::filesystem::path> system_download_folder_impl() override;
    void cancel_downloads_impl() override;

private:
    static constexpr const char* notifications_bus_name = "org.freedesktop.Notifications";
    static constexpr const char* notifications_path = "/org/freedesktop/Notifications";
    static constexpr const char* notifications_interface = "org.freedesktop.Notifications";
    struct PendingNotification {
        GtkShellApp* app;
        std::function<void(std::string)> chosen;
    };
    static void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data);
    static void on_notification_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                       const gchar* interface, const gchar* signal, GVariant* parameters,
                                       gpointer data);

    // The web context, with the schemes registered so far; made with the
    // first window, once it is on screen (see web_view.hpp).
    Result<WebEngine*> engine();
    void register_scheme_with_engine(const std::string& scheme);

    static void on_activate(GApplication* application, gpointer self);
    static void on_menu_action(GSimpleAction* action, GVariant* parameter, gpointer self);

    MainThreadQueue m_queue;
    GObjectPtr<GtkApplication> m_application;
    // The application's menu bar, there (empty) from the start: a window
    // shows the application's menu bar only if it had one when it was made,
    // and setting the menu later only fills this model.
    GObjectPtr<GMenu> m_menu_bar;
    // Timeouts not yet run, removed with the application.
    Timeouts m_timeouts;
    std::unique_ptr<WebEngine> m_engine;
    std::vector<std::string> m_schemes;  // registered with the engine once it exists
    std::vector<std::string> m_menu_actions;
    GObjectPtr<GDBusConnection> m_session_bus;  // for notifications, on first use
    guint m_action_subscription = 0;
    std::map<guint32, std::function<void(std::string)>> m_notification_answers;  // by notification id
    std::function<void()> m_ready;
    bool m_ready_ran = false;
};

}  // namespace korvane::platform::gtk
