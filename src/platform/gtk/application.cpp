#include "platform/gtk/application.hpp"

#include "platform/gtk/performance_settings.hpp"

#include <algorithm>
#include <cstdlib>

namespace korvane::platform {
namespace gtk {

// ---- GtkShellApp ----------------------------------------------------------

Window* GtkShellApp::find_window(std::string_view label)
{
    for (auto& window : m_windows)
        if (window->label() == label) return window.get();
    return nullptr;
}

Result<Window*> GtkShellApp::create_window(WindowSettings settings)
{
    if (!m_application) return fail(too_early_window_error);
    if (settings.label.empty()) return fail(empty_label_error);
    if (find_window(settings.label)) return fail(duplicate_label_error + settings.label);
    auto window = GtkShellWindow::create(m_application.get(), std::move(settings),
                                         [this](GtkShellWindow& closed) { forget_window(closed); });
    if (!window) return std::unexpected(window.error());
    m_windows.push_back(*std::move(window));
    return m_windows.back().get();
}

void GtkShellApp::forget_window(GtkShellWindow& window)
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w.get() == &window; });
    if (it == m_windows.end()) return;
    // Called from the window's own destroy signal: drop it from the labels
    // now, free it once the signal has returned.
    std::shared_ptr<GtkShellWindow> closing(std::move(*it));
    m_windows.erase(it);
    dispatch([closing] {});
}

void GtkShellApp::dispatch(std::function<void()> work)
{
    m_queue.push(std::move(work));
}

Result<std::optional<LinkDelivery>> GtkShellApp::current_links()
{
    return m_current_links;
}

void GtkShellApp::on_links(std::function<void(const LinkDelivery&)> handler)
{
    m_link_handlers.push_back(std::move(handler));
}

void GtkShellApp::post_links(LinkDelivery delivery)
{
    // Through the main-thread queue, so deliveries from any thread keep the
    // order in which they were posted, and a delivery posted before the loop
    // runs is current by the time the setup step runs.
    m_queue.push([this, delivery = std::move(delivery)]() mutable { deliver_links(std::move(delivery)); });
}

void GtkShellApp::deliver_links(LinkDelivery delivery)
{
    m_current_links = std::move(delivery);
    // A handler may subscribe another; index so that the loop stays valid.
    for (std::size_t i = 0; i < m_link_handlers.size(); ++i) m_link_handlers[i](*m_current_links);
}

// ---- GtkShellApplication ---------------------------------------------------

GtkShellApplication::GtkShellApplication(std::unique_ptr<GtkShellApp> app,
                                         std::vector<std::unique_ptr<Facility>> facilities, SetupHook setup)
    : m_app(std::move(app)), m_facilities(std::move(facilities)), m_setup(std::move(setup))
{
    g_signal_connect(m_app->application(), "activate", G_CALLBACK(on_activate), this);
}

Result<int> GtkShellApplication::run()
{
    // No arguments go to GApplication: the program reads its own command
    // line, and GApplication would refuse a file argument.
    const int status = g_application_run(G_APPLICATION(m_app->application()), 0, nullptr);
    if (m_setup_error) return std::unexpected(*m_setup_error);
    return status;
}

void GtkShellApplication::on_activate(GApplication* application, gpointer data)
{
    auto* self = static_cast<GtkShellApplication*>(data);
    if (self->m_setup_ran) return;
    self->m_setup_ran = true;

    // Work requested while the application was built (a launch link
    // delivery, for one) happens before the setup step looks at it.
    self->m_app->queue().drain();

    if (!self->m_setup) return;
    auto setup = std::move(self->m_setup);
    if (auto done = setup(*self->m_app); !done) {
        self->m_setup_error = Error{std::string(setup_failure_prefix) + done.error().description};
        g_application_quit(application);
    }
}

}  // namespace gtk

// ---- the backend's builder -------------------------------------------------

std::vector<std::string> environment_set_for_the_window_layer()
{
    return gtk::process_settings_to_withhold();
}

Result<std::unique_ptr<Application>> build_application(AppBlueprint blueprint)
{
    auto app = std::make_unique<gtk::GtkShellApp>();

    for (auto& facility : blueprint.facilities) {
        auto outcome = facility->initialise(*app);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == Facility::Outcome::end_process) std::exit(0);
    }

    gtk::apply_process_performance_settings();
    // The X11 window class follows the program name, which would otherwise
    // be whatever argv[0] the launcher was started as; the desktop entry's
    // StartupWMClass names the identifier.
    if (g_application_id_is_valid(blueprint.description.identifier.c_str()))
        g_set_prgname(blueprint.description.identifier.c_str());
    if (!gtk_init_check()) return fail(gtk::no_display_error);

    // Non-unique: keeping one running copy is the program's own facility,
    // not GApplication's D-Bus name negotiation.
    const char* id = g_application_id_is_valid(blueprint.description.identifier.c_str())
                         ? blueprint.description.identifier.c_str()
                         : nullptr;
    gtk::GObjectPtr<GtkApplication> application(gtk_application_new(id, G_APPLICATION_NON_UNIQUE));
    if (!blueprint.description.product_name.empty()) g_set_application_name(blueprint.description.product_name.c_str());
    app->attach(std::move(application));

    return std::make_unique<gtk::GtkShellApplication>(std::move(app), std::move(blueprint.facilities),
                                                      std::move(blueprint.setup));
}

}  // namespace korvane::platform
