/*
 * Keeps the open windows and hands link deliveries to subscribers on the main thread. The
 * facilities are initialised with a GtkShellApp that has no GtkApplication yet, so create_window
 * fails until attach has run, while posted links and dispatched work wait in the queue. The first
 * activation drains that queue and then runs the setup step. If setup fails, the error is stored,
 * the loop quits and run() returns the error instead of the exit status.
 */
#pragma once

// The GTK 4 application: the App handle, the built Application and the
// backend's build_application.

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/main_thread_queue.hpp"
#include "platform/gtk/window.hpp"
#include "platform/shell.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

namespace korvane::platform::gtk {

// The user-visible texts of this layer.
inline constexpr const char* no_display_error = "cannot open a display";
inline constexpr const char* empty_label_error = "a window needs a label";
inline constexpr const char* too_early_window_error = "windows can be created once the application is built";
inline constexpr const char* duplicate_label_error = "a window with this label exists: ";

class GtkShellApp final : public App {
public:
    GtkShellApp() = default;

    // Creates the GtkApplication; called once the facilities have run.
    void attach(GObjectPtr<GtkApplication> application) { m_application = std::move(application); }
    GtkApplication* application() const { return m_application.get(); }
    MainThreadQueue& queue() { return m_queue; }

    Window* find_window(std::string_view label) override;
    Result<Window*> create_window(WindowSettings settings) override;
    void dispatch(std::function<void()> work) override;
    Result<std::optional<LinkDelivery>> current_links() override;
    void on_links(std::function<void(const LinkDelivery&)> handler) override;
    void post_links(LinkDelivery delivery) override;

private:
    void deliver_links(LinkDelivery delivery);
    void forget_window(GtkShellWindow& window);

    GObjectPtr<GtkApplication> m_application;
    MainThreadQueue m_queue;
    std::vector<std::unique_ptr<GtkShellWindow>> m_windows;
    // Empty until a first delivery is handled. Each delivery overwrites it before the handlers
    // run, and on_links replays nothing, so a late subscriber reads current_links() for what came
    // earlier.
    std::optional<LinkDelivery> m_current_links;
    std::vector<std::function<void(const LinkDelivery&)>> m_link_handlers;
};

class GtkShellApplication final : public Application {
public:
    GtkShellApplication(std::unique_ptr<GtkShellApp> app, std::vector<std::unique_ptr<Facility>> facilities,
                        SetupHook setup);

    App& app() override { return *m_app; }
    Result<int> run() override;

private:
    static void on_activate(GApplication* application, gpointer self);

    // Declared before the facilities, so destroyed after them: they were initialised with a
    // reference to it.
    std::unique_ptr<GtkShellApp> m_app;
    std::vector<std::unique_ptr<Facility>> m_facilities;  // kept alive with the application
    SetupHook m_setup;
    // Keeps a repeated activation from calling the setup step again, which has been moved from by
    // then.
    bool m_setup_ran = false;
    std::optional<Error> m_setup_error;
};

}  // namespace korvane::platform::gtk
