/*
 * Runs the application on GTK: it starts the toolkit, runs the main loop and supplies windows, the
 * web engine, dialogs, notifications and the menu. `start_impl` has to come first, as it creates
 * the `GtkApplication` and the menu model that later calls use. `run_loop_impl` then enters the
 * loop, where the first activation attaches the menu bar, drains queued work and runs the setup
 * callback. The web engine is made on first request, and schemes registered earlier wait in
 * `m_schemes` until then. Signal handlers receive `this` as a raw pointer, so the object must
 * outlive the calls they can get.
 */
#include "platform/gtk/app.hpp"

#include "platform/app_builder.hpp"
#include "platform/gtk/content_focus.hpp"
#include "platform/gtk/performance_settings.hpp"
#include "startup_trace.hpp"

#include <array>

namespace korvane::platform {
namespace gtk {
namespace {

GtkMessageType message_type(DialogKind kind)
{
    switch (kind) {
    case DialogKind::warning:
        return GTK_MESSAGE_WARNING;
    case DialogKind::error:
        return GTK_MESSAGE_ERROR;
    case DialogKind::info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

// A plain button label: no mnemonic, underscores shown as they are.
std::string gtk_plain_label(std::string_view label)
{
    // GTK takes one underscore as the mark of a mnemonic letter and two as a literal one, so
    // "save_as" becomes "save__as".
    std::string out;
    for (char c : label) out += c == '_' ? std::string("__") : std::string(1, c);
    return out;
}

// Gathers items in a current section, which goes to `menu` at each separator and at the end.
// Submenus recurse with sections of their own, so a separator inside one does not split the outer
// menu.
void append_items(GMenu* menu, const std::vector<MenuItem>& items)
{
    // GMenu draws separators between sections.
    GObjectPtr<GMenu> section(g_menu_new());
    const auto close_section = [&] {
        // An empty section is dropped, so leading, trailing and doubled separators draw nothing:
        // A, separator, separator, B gives two sections of one item each.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
        // A new model is needed because `menu` refers to the one just appended; further items
        // would otherwise land in the closed section.
        section.reset(g_menu_new());
    };
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::separator) {
            close_section();
        } else if (item.kind == MenuItem::Kind::submenu) {
            GObjectPtr<GMenu> submenu(g_menu_new());
            append_items(submenu.get(), item.submenu);
            g_menu_append_submenu(section.get(), gtk_mnemonic_label(item.label).c_str(), G_MENU_MODEL(submenu.get()));
        } else {
            // The "app." prefix ties the entry to the action of that id, which `set_menu_impl`
            // adds to the application; an entry without a matching action shows as disabled.
            GObjectPtr<GMenuItem> entry(
                g_menu_item_new(gtk_mnemonic_label(item.label).c_str(), ("app." + item.action).c_str()));
            // A page-first key is shown here but is no accelerator of the
            // application's, which would act before the page saw the key;
            // the window runs it once the page has left it alone.
            if (item.key_order == KeyOrder::page_first && !item.accelerators.empty())
                g_menu_item_set_attribute(entry.get(), "accel", "s", item.accelerators.front().c_str());
            // Appending copies the item's attributes, so the accelerator has to be set on `entry`
            // before this.
            g_menu_append_item(section.get(), entry.get());
        }
    }
    // The last group has no separator after it to close it.
    close_section();
}

Result<void> check_accelerators(const std::vector<MenuItem>& items)
{
    // Goes through the items in menu order, each one's submenu right after its own keys, so the
    // error names the first bad accelerator met.
    for (const auto& item : items) {
        for (const auto& accelerator : item.accelerators) {
            guint key = 0;
            GdkModifierType modifiers{};
            // A key value of zero names no key and is refused like a failed parse.
            if (!gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers) || key == 0)
                return fail(std::string(messages::menu_accelerator_error) + accelerator);
        }
        KORVANE_TRY(check_accelerators(item.submenu));
    }
    return {};
}

void set_accelerators(GtkApplication* application, const std::vector<MenuItem>& items)
{
    for (const auto& item : items) {
        if (!item.action.empty()) {
            std::vector<const char*> accels;
            // For a page-first item the list holds the terminator alone, which tells GTK to clear
            // the action's accelerators, so the application does not take the key ahead of the
            // page.
            if (item.key_order == KeyOrder::app_first)
                for (const auto& accelerator : item.accelerators) accels.push_back(accelerator.c_str());
            accels.push_back(nullptr);
            gtk_application_set_accels_for_action(application, ("app." + item.action).c_str(), accels.data());
        }
        set_accelerators(application, item.submenu);
    }
}

}  // namespace

Result<std::unique_ptr<Window>> GtkShellApp::create_window_impl(WindowSettings settings)
{
    // The engine is passed as a call, not a pointer, so filling in `place` does not create it;
    // `engine()` does so when first asked.
    WindowPlace place{*this, m_application.get(), [this] { return engine(); }, [this] { page_finished(); }};
    auto window =
        GtkShellWindow::create(place, std::move(settings), [this](GtkShellWindow& closed) { window_closed(closed); });
    if (!window) return std::unexpected(window.error());
    return std::unique_ptr<Window>(*std::move(window));
}

Result<WebEngine*> GtkShellApp::engine()
{
    // Later calls return the same engine. When the module cannot be had nothing is stored, so the
    // next call tries again.
    if (m_engine) return m_engine.get();
    auto module = web_view_module();
    if (!module) return std::unexpected(module.error());
    // The application's own web context: its schemes route to this handle.
    // Website data is kept where the handle says; where that cannot be
    // made, nothing is kept beyond the run.
    WebEngineOptions options;
    if (auto places = website_data())
        options.data = WebDataPlaces{places->data_directory.string(), places->cache_directory.string(),
                                     places->cookie_file.string()};
    // Returns the id that `finished` and `failed` take, with the path to write to. A null
    // suggestion becomes an empty string, since a string cannot be made from a null pointer.
    options.downloads.begin = [this](const char* suggested) -> Result<std::pair<std::uint64_t, std::string>> {
        KORVANE_TRY_ASSIGN(start, download_started(suggested ? suggested : ""));
        return std::pair{start->id, start->destination.string()};
    };
    options.downloads.finished = [this](std::uint64_t id, std::uint64_t received, std::uint64_t expected) {
        // Zero is taken as an unknown size: 500 received of 0 passes no expected size, 500 of 800
        // passes 800.
        download_finished(id, received, expected ? std::optional<std::uint64_t>(expected) : std::nullopt);
    };
    options.downloads.failed = [this](std::uint64_t id, const std::string& reason, bool cancelled) {
        download_failed(id, reason, cancelled);
    };
    m_engine = (*module)->make_engine(std::move(options));
    // Hands over the schemes registered before the engine existed, ahead of its first use by the
    // caller. From here on `register_scheme_impl` goes straight to the engine, so the waiting list
    // is emptied.
    for (const auto& scheme : m_schemes) register_scheme_with_engine(scheme);
    m_schemes.clear();
    return m_engine.get();
}

GtkShellApp::~GtkShellApp() = default;

void GtkShellApp::dispatch_after_impl(std::chrono::milliseconds delay, std::function<void()> work)
{
    m_timeouts.add(delay, std::move(work));
}

void GtkShellApp::dispatch_impl(std::function<void()> work)
{
    // Work pushed before the loop runs is held until `on_activate` drains the queue.
    m_queue.push(std::move(work));
}

// ---- schemes ------------------------------------------------------------

void GtkShellApp::register_scheme_impl(const std::string& scheme)
{
    if (m_engine)
        register_scheme_with_engine(scheme);
    else
        m_schemes.push_back(scheme);
}

void GtkShellApp::register_scheme_with_engine(const std::string& scheme)
{
    m_engine->register_scheme(scheme, [this](const WebSchemeRequest& request) {
        auto target = url::parse(request.uri);
        // An address that does not parse is answered here and does not reach
        // `answer_scheme_request`.
        if (!target) return SchemeResponse{400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request"};
        SchemeRequest asked{*std::move(target), request.method, std::nullopt};
        // `page_url` stays empty both when no page address was given and when it does not parse.
        // The request is answered either way, so the answering code must cope with its absence.
        if (!request.page_uri.empty())
            if (auto page_url = url::parse(request.page_uri)) asked.page_url = *std::move(page_url);
        return answer_scheme_request(request.scheme, asked);
    });
}

// ---- dialogs ------------------------------------------------------------

void GtkShellApp::show_message_dialog_impl(const MessageDialog& dialog, Window* parent,
                                           std::function<void(std::optional<std::size_t>)> chosen)
{
    // The cast gives null for a null parent and for a window of another type; the dialog then
    // opens without a parent.
    auto* shell_window = dynamic_cast<GtkShellWindow*>(parent);
    GtkWindow* parent_window = shell_window ? shell_window->gtk_window() : nullptr;
    // GTK expects a printf format here, so the title goes in through "%s"; a percent sign in it
    // would otherwise be read as a conversion.
    GtkWidget* widget = gtk_message_dialog_new(
        parent_window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
    if (!dialog.message.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_window_set_application(GTK_WINDOW(widget), m_application.get());
    // Each button's index serves as its response id, so the response can be passed on as the
    // chosen index and `default_button` can be used unchanged.
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(widget), gtk_plain_label(dialog.buttons[i]).c_str(), static_cast<int>(i));
    const int default_response = static_cast<int>(dialog.default_button);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), default_response);

    // Escape and the window manager's close arrive as a negative response.
    auto* answer = new std::function<void(std::optional<std::size_t>)>(std::move(chosen));
    // The signal connection owns the heap copy: GLib calls the deleter below when the handler is
    // disconnected, which also happens when the dialog is destroyed without a response, for
    // instance along with its parent.
    g_signal_connect_data(
        widget, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer data) {
            auto* answer = static_cast<std::function<void(std::optional<std::size_t>)>*>(data);
            // Taken out first, because destroying the window can free `answer`. The emptied
            // original leaves a repeated response with nothing to call.
            auto callback = std::move(*answer);
            *answer = nullptr;
            // Uses the dialog, so it has to come before the destroy.
            focus_parent_content(GTK_WINDOW(shown));
            gtk_window_destroy(GTK_WINDOW(shown));
            if (!callback) return;
            // Runs last, when the dialog is gone, so the callback may open another one. Response 1
            // becomes index 1; GTK_RESPONSE_DELETE_EVENT, which is -4, becomes no choice.
            callback(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
        }),
        answer,
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::size_t>)>*>(data); },
        GConnectFlags{});
    gtk_window_present(GTK_WINDOW(widget));
    // Return chooses the default button: it starts with the focus.
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), default_response))
        gtk_widget_grab_focus(button);
}

void GtkShellApp::show_about_impl(const AboutDialog& about, Window* parent)
{
    auto* shell_window = dynamic_cast<GtkShellWindow*>(parent);
    GtkWidget* widget = gtk_about_dialog_new();
    auto* dialog = GTK_ABOUT_DIALOG(widget);
    gtk_about_dialog_set_program_name(dialog, about.name.c_str());
    gtk_about_dialog_set_version(dialog, about.version.c_str());
    // Without a GTK parent the dialog is not modal and no logo is set.
    if (shell_window && shell_window->gtk_window()) {
        gtk_window_set_transient_for(GTK_WINDOW(widget), shell_window->gtk_window());
        gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
        // The window's own icon: the theme's, or the image it shows from memory.
        if (const char* icon = gtk_window_get_icon_name(shell_window->gtk_window()))
            gtk_about_dialog_set_logo_icon_name(dialog, icon);
        else if (GdkTexture* texture = shell_window->icon_texture())
            gtk_about_dialog_set_logo(dialog, GDK_PAINTABLE(texture));
    }
    // Every call builds a new dialog, so closing must destroy it; hiding would leave one behind
    // each time.
    gtk_window_set_hide_on_close(GTK_WINDOW(widget), FALSE);
    g_signal_connect(widget, "close-request", G_CALLBACK(+[](GtkWindow* shown, gpointer) -> gboolean {
                         focus_parent_content(shown);
                         // FALSE lets GTK go on with its own close handling, which destroys the
                         // window.
                         return FALSE;
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(widget));
}

// ---- notifications and downloads ---------------------------------------------

void GtkShellApp::notify_impl(const Notification& notification, std::function<void(std::string)> chosen)
{
    // The desktop's notification service, org.freedesktop.Notifications, on
    // the session bus; without one the notification is dropped.
    if (!m_session_bus) {
        // Connects at the first notification and waits for the result. A failed attempt leaves the
        // pointer empty, so the next notification tries again.
        m_session_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!m_session_bus) return;
        // Subscribed once per connection. The null signal name lets through every signal of the
        // interface, and `on_notification_signal` sorts them by name and id.
        m_action_subscription = g_dbus_connection_signal_subscribe(
            m_session_bus.get(), notifications_bus_name, notifications_interface, nullptr, notifications_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_notification_signal, this, nullptr);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The service expects one flat list of strings, id before label, so two actions make four
    // entries.
    for (const auto& action : notification.actions) {
        g_variant_builder_add(&actions, "s", action.id.c_str());
        g_variant_builder_add(&actions, "s", action.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(description().identifier.c_str()));
    const std::string& name = description().product_name;
    // Ownership passes through the raw pointer to `on_notify_reply`, which frees it whether the
    // call succeeds or not.
    auto* pending = new PendingNotification{this, std::move(chosen)};
    // The parameters use up both builders and the call takes over the floating result, so nothing
    // is released here. The 0 means that no earlier notification is replaced, and -1 leaves the
    // display time to the service.
    g_dbus_connection_call(m_session_bus.get(), notifications_bus_name, notifications_path, notifications_interface,
                           "Notify",
                           g_variant_new("(susssasa{sv}i)", name.c_str(), 0U, description().identifier.c_str(),
                                         notification.title.c_str(), notification.body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply, pending);
}

void GtkShellApp::on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    // The call failed, so the callback is dropped without being run.
    if (!reply) return;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // The service assigns the id, so the callback can be filed only now. A notification without a
    // callback gets no entry.
    if (pending->chosen) pending->app->m_notification_answers[id] = std::move(pending->chosen);
}

void GtkShellApp::on_notification_signal(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                                         const gchar* /*interface*/, const gchar* signal, GVariant* parameters,
                                         gpointer data)
{
    auto* self = static_cast<GtkShellApp*>(data);
    guint32 id = 0;
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        // The "&s" borrows the string from `parameters`, so it is not freed here and must not be
        // kept after the handler returns.
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = self->m_notification_answers.find(id);
        if (found == self->m_notification_answers.end()) return;
        // A copy, so the callback survives even if its map entry goes while it runs. The entry
        // itself stays until the notification closes, so a further action is answered too.
        auto answer = found->second;
        answer(action ? action : "");
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // Any reason ends the wait for an answer; an id without an entry is simply ignored.
        self->m_notification_answers.erase(id);
    }
}

std::optional<std::filesystem::path> GtkShellApp::system_download_folder_impl()
{
    // The string belongs to GLib and is not freed here; the returned path holds its own copy.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder);
}

void GtkShellApp::cancel_downloads_impl()
{
    // Downloads begin through the engine's callbacks, so without an engine there are none to
    // cancel.
    if (m_engine) m_engine->cancel_downloads();
}

// ---- menu ---------------------------------------------------------------

Result<void> GtkShellApp::set_menu_impl(const MenuBar& menu, const std::vector<std::string>& action_ids)
{
    // All submenus are checked before anything changes, so a bad accelerator leaves the current
    // menu, its actions and its keys in place.
    for (const auto& submenu : menu) KORVANE_TRY(check_accelerators(submenu.items));

    GActionMap* actions = G_ACTION_MAP(m_application.get());
    // GTK keeps accelerators by action name, apart from the action itself, so removing the action
    // alone would leave its keys set.
    for (const auto& id : m_menu_actions) {
        gtk_application_set_accels_for_action(m_application.get(), ("app." + id).c_str(),
                                              std::array<const char*, 1>{nullptr}.data());
        g_action_map_remove_action(actions, id.c_str());
    }
    // Remembered so that the next call can remove these actions.
    m_menu_actions = action_ids;
    for (const auto& id : action_ids) {
        GObjectPtr<GSimpleAction> action(g_simple_action_new(id.c_str(), nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(on_menu_action), this);
        g_action_map_add_action(actions, G_ACTION(action.get()));
    }

    // The model is refilled, not replaced: `on_activate` gives this same object to GTK, so a later
    // menu shows without being attached again.
    g_menu_remove_all(m_menu_bar.get());
    for (const auto& submenu : menu) {
        GObjectPtr<GMenu> items(g_menu_new());
        append_items(items.get(), submenu.items);
        g_menu_append_submenu(m_menu_bar.get(), gtk_mnemonic_label(submenu.title).c_str(), G_MENU_MODEL(items.get()));
        set_accelerators(m_application.get(), submenu.items);
    }
    return {};
}

void GtkShellApp::on_menu_action(GSimpleAction* action, GVariant* /*parameter*/, gpointer data)
{
    // One handler serves all menu actions; the action's name is the id without the "app." prefix.
    static_cast<GtkShellApp*>(data)->activate_menu_action(g_action_get_name(G_ACTION(action)));
}

// ---- start, run, quit -----------------------------------------------------

Result<void> GtkShellApp::start_impl(const AppDescription& description)
{
    apply_process_performance_settings();
    // The X11 window class follows the program name, which would otherwise
    // be whatever argv[0] the launcher was started as; the desktop entry's
    // StartupWMClass names the identifier.
    if (g_application_id_is_valid(description.identifier.c_str())) g_set_prgname(description.identifier.c_str());
    // Reports a missing display as a result, where `gtk_init` would end the program.
    if (!gtk_init_check()) return fail(no_display_error);
    startup_trace::mark("gtk-ready");

    // Non-unique: keeping one running copy is the program's own facility,
    // not GApplication's D-Bus name negotiation.
    const char* id =
        g_application_id_is_valid(description.identifier.c_str()) ? description.identifier.c_str() : nullptr;
    // With an invalid identifier `id` is null, which GTK accepts as an application without an id.
    m_application.reset(gtk_application_new(id, G_APPLICATION_NON_UNIQUE));
    if (!description.product_name.empty()) g_set_application_name(description.product_name.c_str());
    // Made before the loop runs, so `set_menu_impl` can fill it before it is attached.
    m_menu_bar.reset(g_menu_new());
    g_signal_connect(m_application.get(), "activate", G_CALLBACK(on_activate), this);

    return {};
}

int GtkShellApp::run_loop_impl(std::function<void()> ready)
{
    // Kept for `on_activate`, because the call below returns only when the loop has ended.
    m_ready = std::move(ready);
    // No arguments go to GApplication: the program reads its own command
    // line, and GApplication would refuse a file argument.
    return g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
}

void GtkShellApp::on_activate(GApplication* /*application*/, gpointer data)
{
    auto* self = static_cast<GtkShellApp*>(data);
    // An application can be activated more than once, but the setup belongs to the first time.
    if (self->m_ready_ran) return;
    // Set before the work below, so an activation that arrives during it returns at once.
    self->m_ready_ran = true;
    startup_trace::mark("loop-ready");
    // Registered by now, as GTK requires; before any window is made.
    gtk_application_set_menubar(self->m_application.get(), G_MENU_MODEL(self->m_menu_bar.get()));
    // Work requested while the application was built (a launch link
    // delivery, for one) happens before the setup steps look at it.
    self->m_queue.drain();
    // Moved into a local, so what the callback holds is released once it has run.
    if (auto ready = std::move(self->m_ready)) ready();
}

void GtkShellApp::quit_impl()
{
    // Before `start_impl` has made the application there is no loop to end.
    if (m_application) g_application_quit(G_APPLICATION(m_application.get()));
}

}  // namespace gtk

// ---- the backend's factory -------------------------------------------------

std::unique_ptr<App> make_backend_app()
{
    return std::make_unique<gtk::GtkShellApp>();
}

std::vector<std::string> environment_set_for_the_window_layer()
{
    return gtk::process_settings_to_withhold();
}

}  // namespace korvane::platform
