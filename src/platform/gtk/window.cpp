#include "platform/gtk/window.hpp"

#include "platform/find_bar.hpp"
#include "platform/gtk/content_focus.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/key_watch.hpp"
#include "platform/gtk/page_channel_scripts.hpp"
#include "startup_trace.hpp"

namespace korvane::platform::gtk {
namespace {

// The key press as the window's rules see it.
KeyEvent key_event(guint keyval, GdkModifierType state)
{
    const char* name = gdk_keyval_name(keyval);
    return KeyEvent{name ? name : "", (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
                    (state & GDK_ALT_MASK) != 0, (state & GDK_SUPER_MASK) != 0};
}

// Every handler of `owner` on the widget and its controllers.
void disconnect_widget(GtkWidget* widget, gpointer owner)
{
    g_signal_handlers_disconnect_by_data(widget, owner);
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        GObject* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        g_signal_handlers_disconnect_by_data(controller, owner);
        g_object_unref(controller);
    }
    g_object_unref(controllers);
}

// The theme's icon under the given name when one is installed; else the
// given image, handed to the window manager from memory, so that nothing is
// written to disk for it (an icon theme directory would outlive a process
// that does not end through its destructors). The image's texture, if shown.
GObjectPtr<GdkTexture> show_icon(GtkWindow* window, const WindowIcon& icon)
{
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
    if (!icon.image || gtk_icon_theme_has_icon(theme, icon.name.c_str())) {
        gtk_window_set_icon_name(window, icon.name.c_str());
        return {};
    }
    const IconImage& image = *icon.image;
    gtk_widget_realize(GTK_WIDGET(window));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return {};
    GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
    GObjectPtr<GdkTexture> texture(gdk_memory_texture_new(image.width, image.height, GDK_MEMORY_R8G8B8A8, pixels,
                                                          static_cast<gsize>(image.width) * 4));
    g_bytes_unref(pixels);
    GList* textures = g_list_append(nullptr, texture.get());
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), textures);
    g_list_free(textures);
    return texture;
}

// How long a hidden-again bar waits after its menu closed: a click on another
// of its menus closes the open one before it opens its own.
constexpr std::chrono::milliseconds menu_switch_time{250};

// The popovers of a menu bar's items: its menus.
std::vector<GtkWidget*> menus_of(GtkWidget* bar)
{
    std::vector<GtkWidget*> menus;
    for (GtkWidget* item = gtk_widget_get_first_child(bar); item; item = gtk_widget_get_next_sibling(item))
        for (GtkWidget* child = gtk_widget_get_first_child(item); child; child = gtk_widget_get_next_sibling(child))
            if (GTK_IS_POPOVER(child)) menus.push_back(child);
    return menus;
}

}  // namespace

GtkShellWindow::GtkShellWindow(App& app, WindowSettings& settings, std::function<void(GtkShellWindow&)> on_destroyed)
    : Window(settings), m_app(app), m_on_destroyed(std::move(on_destroyed))
{}

Result<std::unique_ptr<GtkShellWindow>> GtkShellWindow::create(const WindowPlace& place, WindowSettings settings,
                                                               std::function<void(GtkShellWindow&)> on_destroyed)
{
    std::unique_ptr<GtkShellWindow> self(new GtkShellWindow(place.app, settings, std::move(on_destroyed)));
    self->m_page_finished = place.page_finished;

    // The window goes on screen first, before the web view exists: loading
    // WebKit, making the web context and the view and starting the load take
    // as long again as GTK's own start-up, and none of it needs the window
    // unmapped. Its minimum size is set from the start, so the window
    // manager learns the size hints with the window.
    auto* window = GTK_WINDOW(gtk_application_window_new(place.application));
    self->m_window = window;
    // The menu bar is hidden until called up (F10, a lone Alt): the page has
    // the whole inner size, and GTK keeps no drawing memory for a bar that is
    // not there.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_widget_set_size_request(GTK_WIDGET(window), settings.min_width, settings.min_height);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), self.get());
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), self.get());
    g_signal_connect(window, "notify::fullscreened", G_CALLBACK(on_fullscreened), self.get());
    // Alt held while the window loses the keyboard (Alt+Tab) is no lone Alt.
    g_signal_connect_swapped(window, "notify::is-active",
                             G_CALLBACK(+[](GtkShellWindow* self) { self->m_menu_keys.interrupted(); }), self.get());
    // Bubbling: a key reaches the window's own controller only when nothing
    // inside took it (the web view passes on what the page did not handle).
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_BUBBLE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), self.get());
    gtk_widget_add_controller(GTK_WIDGET(window), keys);  // takes it
    // The menu bar's keys are seen on their way in, before the page, which
    // still gets each of them but F10: F10 calls the bar up whatever the page
    // does; a lone Alt calls it up once the page has left its press alone
    // (it comes back to the bubbling controller above).
    GtkEventController* menu_keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(menu_keys, GTK_PHASE_CAPTURE);
    g_signal_connect(menu_keys, "key-pressed", G_CALLBACK(on_menu_key_pressed), self.get());
    g_signal_connect(menu_keys, "key-released", G_CALLBACK(on_menu_key_released), self.get());
    gtk_widget_add_controller(GTK_WIDGET(window), menu_keys);
    // The mouse's back and forward buttons: WebKit takes every button and
    // tells nothing of what the page did with it, so they are seen on their
    // way in and act as the back and forward keys do (before the page).
    GtkGesture* buttons = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "released", G_CALLBACK(on_button_released), self.get());
    g_signal_connect_swapped(
        buttons, "pressed", G_CALLBACK(+[](GtkShellWindow* window) { window->m_menu_keys.interrupted(); }), self.get());
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(buttons));
    gtk_window_present(window);
    // Out to the X server now: the window manager maps the window while the
    // web view is made.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
    startup_trace::mark("window-presented");

    auto engine = place.engine();
    if (!engine) {
        self->disconnect_from(window);
        self->m_window = nullptr;
        gtk_window_destroy(window);
        return std::unexpected(engine.error());
    }
    self->m_view = (*engine)->make_view(
        self->web_view_options(std::move(settings.document_start_script), std::move(settings.message_channels)));
    gtk_window_set_child(window, self->with_find_bar(self->m_view->widget()));
    set_content_widget(window, self->m_view->widget());

    self->load(self->page_load(settings.content));
    startup_trace::mark("load-started");
    // The icon once the page is on its way: finding its image (the icon
    // theme is read the first time) takes longer than the window manager
    // needs to map the window, the web process starts meanwhile, and the
    // icon updates the mapped window all the same.
    if (settings.icon) self->m_icon_texture = show_icon(window, *settings.icon);
    g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), self.get());
    return self;
}

GtkShellWindow::~GtkShellWindow()
{
    g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
    if (m_window) disconnect_from(m_window);
}

void GtkShellWindow::disconnect_from(GtkWindow* window)
{
    if (m_find_bar) g_signal_handlers_disconnect_by_data(m_find_bar, this);
    if (m_find_entry) disconnect_widget(GTK_WIDGET(m_find_entry), this);
    if (GtkWidget* bar = menu_bar())
        for (GtkWidget* menu : menus_of(bar)) disconnect_widget(menu, this);
    disconnect_widget(GTK_WIDGET(window), this);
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
    options.navigation = [this](const NavigationRequest& request) { return navigation_requested(request); };
    options.redirect = [this](const NavigationRequest& request) { return redirect_requested(request); };
    options.new_window = [this](const NavigationRequest& request) { return new_window_requested(request); };
    options.load_failed = [this](const LoadFailure& failure) { return load_failed(failure); };
    options.committed = [this] { load_committed(); };
    options.process_ended = [this](const ProcessEnd& end) { return web_process_ended(end); };
    options.download = [this](const DownloadRequest& request) { return download_requested(request); };
    options.close_agreed = [this] { page_agreed_to_close(); };
    options.kept_open = [this] { page_kept_open(); };
    options.unresponsive = [this] { page_stopped_answering(); };
    options.leave_question = {std::string(messages::leave_page_question), std::string(messages::leave_page_detail),
                              std::string(messages::stay_button), std::string(messages::leave_button)};
    options.dialog_parent = [this] { return m_window; };
    options.load_finished = m_page_finished;
    options.matches_counted = [this](std::size_t matches) {
        if (!m_find_entry) return;
        const char* text = gtk_editable_get_text(GTK_EDITABLE(m_find_entry));
        gtk_label_set_text(m_find_count, find_match_count(matches, !text || !*text).c_str());
    };
    // The keys WebKit keeps (key_watch.hpp) come back this way when the
    // page leaves them alone.
    options.watch =
        WebWatchScript{key_watch_world, key_watch_handler, key_watch_script(), 64, [this](const std::string& report) {
                           if (const auto key = watched_key(report)) (void)key_unhandled(*key);
                       }};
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

void GtkShellWindow::load(const PageLoad& page)
{
    m_view->load(page.uri.c_str(), page.no_store);
}

Result<void> GtkShellWindow::load_url_impl(const PageLoad& page)
{
    load(page);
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
    gtk_window_destroy(m_window);
    return {};
}

Result<void> GtkShellWindow::print_impl()
{
    m_view->print();
    return {};
}

Result<void> GtkShellWindow::ask_page_to_close_impl()
{
    m_view->try_close();
    return {};
}

void GtkShellWindow::start_timer_impl(std::chrono::milliseconds delay, std::function<void()> fire)
{
    m_timers.add(delay, std::move(fire));
}

void GtkShellWindow::on_network_changed(GNetworkMonitor* /*monitor*/, gboolean available, gpointer data)
{
    static_cast<GtkShellWindow*>(data)->network_changed(available);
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
    m_view->execute_editing_command(command);
    return {};
}

GtkWidget* GtkShellWindow::with_find_bar(GtkWidget* content)
{
    GtkWidget* entry = gtk_search_entry_new();
    GtkWidget* count = gtk_label_new("");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_size_request(entry, 320, -1);
    gtk_box_append(GTK_BOX(row), entry);
    gtk_box_append(GTK_BOX(row), count);
    GtkWidget* bar = gtk_search_bar_new();
    gtk_search_bar_set_child(GTK_SEARCH_BAR(bar), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_EDITABLE(entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
    m_find_bar = GTK_SEARCH_BAR(bar);
    m_find_entry = GTK_SEARCH_ENTRY(entry);
    m_find_count = GTK_LABEL(count);
    // Matches are highlighted as the user types.
    g_signal_connect(entry, "search-changed", G_CALLBACK(on_find_changed), this);
    // The field's keys are seen before the entry's own (Return, Escape).
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_find_key), this);
    gtk_widget_add_controller(entry, keys);  // takes it
    g_signal_connect_swapped(bar, "notify::search-mode-enabled", G_CALLBACK(+[](GtkShellWindow* self) {
                                 if (!gtk_search_bar_get_search_mode(self->m_find_bar)) self->close_find_bar();
                             }),
                             this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), content);
    return box;
}

Result<void> GtkShellWindow::show_find_bar_impl()
{
    gtk_search_bar_set_search_mode(m_find_bar, TRUE);
    gtk_widget_grab_focus(GTK_WIDGET(m_find_entry));
    // What was searched before is found again at once.
    on_find_changed(m_find_entry, this);
    return {};
}

void GtkShellWindow::close_find_bar()
{
    // The highlights go with the bar, and the page has the keyboard again.
    m_view->find("");
    gtk_label_set_text(m_find_count, "");
    if (gtk_search_bar_get_search_mode(m_find_bar)) gtk_search_bar_set_search_mode(m_find_bar, FALSE);
    gtk_widget_grab_focus(m_view->widget());
}

void GtkShellWindow::on_find_changed(GtkSearchEntry* entry, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const char* text = gtk_editable_get_text(GTK_EDITABLE(entry));
    self->m_view->find(text ? text : "");
    if (!text || !*text) gtk_label_set_text(self->m_find_count, "");
}

gboolean GtkShellWindow::on_find_key(GtkEventControllerKey* /*controller*/, guint keyval, guint /*keycode*/,
                                     GdkModifierType state, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    switch (find_bar_key(key_event(keyval, state))) {
    case FindStep::next:
        self->m_view->find_next();
        return TRUE;
    case FindStep::previous:
        self->m_view->find_previous();
        return TRUE;
    case FindStep::close:
        self->close_find_bar();
        return TRUE;
    case FindStep::none:
        return FALSE;
    }
    return FALSE;
}

gboolean GtkShellWindow::on_close_request(GtkWindow* /*window*/, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    return self->close_requested() == CloseDecision::keep_open;
}

gboolean GtkShellWindow::on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint /*keycode*/,
                                        GdkModifierType state, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const KeyEvent key = key_event(keyval, state);
    // The page left this press alone: when it was a lone Alt's, the bar.
    if (self->m_menu_keys.left_alone(key,
                                     gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller)))) {
        if (!self->menu_bar()) self->show_menu_bar();
        return TRUE;
    }
    return self->key_unhandled(key) == KeyDecision::handled;
}

void GtkShellWindow::on_button_released(GtkGestureClick* gesture, int /*presses*/, double /*x*/, double /*y*/,
                                        gpointer data)
{
    // X11 and GDK number the side buttons 8 (back) and 9 (forward).
    auto* self = static_cast<GtkShellWindow*>(data);
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button == 8) (void)self->go_back();
    if (button == 9) (void)self->go_forward();
}

void GtkShellWindow::on_fullscreened(GObject* /*window*/, GParamSpec* /*property*/, gpointer data)
{
    // Out of full screen the bar stays hidden until it is called up again.
    auto* self = static_cast<GtkShellWindow*>(data);
    const bool fullscreen = gtk_window_is_fullscreen(self->m_window);
    if (self->fullscreen_changed(fullscreen) == MenuBarVisibility::hidden) self->hide_menu_bar();
}

gboolean GtkShellWindow::on_menu_key_pressed(GtkEventControllerKey* controller, guint keyval, guint /*keycode*/,
                                             GdkModifierType state, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
    if (!self->m_menu_keys.pressed(key_event(keyval, state), time)) return FALSE;
    if (self->menu_bar())
        self->hide_menu_bar();  // F10 again, as GTK's own menu bars have it
    else
        self->show_menu_bar();
    return TRUE;
}

void GtkShellWindow::on_menu_key_released(GtkEventControllerKey* controller, guint keyval, guint /*keycode*/,
                                          GdkModifierType state, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
    if (self->m_menu_keys.released(key_event(keyval, state), time) && !self->menu_bar()) self->show_menu_bar();
}

gboolean GtkShellWindow::on_open_menu_key_pressed(GtkEventControllerKey* controller, guint keyval, guint /*keycode*/,
                                                  GdkModifierType state, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const KeyEvent key = key_event(keyval, state);
    const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
    const bool f10 = self->m_menu_keys.pressed(key, time);
    // An open menu has the keyboard: there is no page to ask about Alt.
    (void)self->m_menu_keys.left_alone(key, time);
    if (!f10) return FALSE;
    close_menu(GTK_EVENT_CONTROLLER(controller));
    return TRUE;
}

void GtkShellWindow::on_open_menu_key_released(GtkEventControllerKey* controller, guint keyval, guint /*keycode*/,
                                               GdkModifierType state, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
    if (self->m_menu_keys.released(key_event(keyval, state), time)) close_menu(GTK_EVENT_CONTROLLER(controller));
}

void GtkShellWindow::close_menu(GtkEventController* watch)
{
    // Closed as Escape closes it: the bar hides once no menu of it is open.
    gtk_popover_popdown(GTK_POPOVER(gtk_event_controller_get_widget(watch)));
}

GtkWidget* GtkShellWindow::menu_bar() const
{
    if (!m_window) return nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(m_window)); child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER_MENU_BAR(child)) return child;
    return nullptr;
}

void GtkShellWindow::show_menu_bar()
{
    if (!m_window || gtk_window_is_fullscreen(m_window)) return;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window), TRUE);
    GtkWidget* bar = menu_bar();
    if (!bar) return;
    // The bar's items each hold their menu's popover; the bar hides when the
    // last open one closes (moving to the next menu closes one and opens the
    // other, hence the check a moment later).
    // A second lone Alt, or F10, closes the open menu: its keys are watched
    // there, as the window's are while the page has the keyboard.
    for (GtkWidget* menu : menus_of(bar)) {
        g_signal_connect(menu, "closed", G_CALLBACK(on_menu_closed), this);
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(on_open_menu_key_pressed), this);
        g_signal_connect(keys, "key-released", G_CALLBACK(on_open_menu_key_released), this);
        gtk_widget_add_controller(menu, keys);  // takes it
    }
    // Activating an item opens its menu with the keyboard in it, as F10 does
    // in a shown bar; only once the bar has been laid out, since a menu
    // popped up from an item with no place yet does not show.
    gtk_widget_add_tick_callback(
        bar,
        +[](GtkWidget* shown, GdkFrameClock* /*clock*/, gpointer /*data*/) -> gboolean {
            if (gtk_widget_get_width(shown) == 0) return G_SOURCE_CONTINUE;
            if (GtkWidget* first = gtk_widget_get_first_child(shown)) gtk_widget_activate(first);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void GtkShellWindow::on_menu_closed(GtkPopover* /*menu*/, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    self->start_timer_impl(menu_switch_time, [self] {
        GtkWidget* bar = self->menu_bar();
        if (!bar) return;
        for (GtkWidget* menu : menus_of(bar))
            if (gtk_widget_get_visible(menu)) return;
        self->hide_menu_bar();
    });
}

void GtkShellWindow::hide_menu_bar()
{
    GtkWidget* bar = menu_bar();
    if (!bar) return;
    for (GtkWidget* menu : menus_of(bar)) disconnect_widget(menu, this);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window), FALSE);
    // The keyboard back where it was: the search field when the bar is open,
    // the page otherwise.
    if (m_find_bar && gtk_search_bar_get_search_mode(m_find_bar) && m_find_entry)
        gtk_widget_grab_focus(GTK_WIDGET(m_find_entry));
    else if (m_view)
        gtk_widget_grab_focus(m_view->widget());
}

void GtkShellWindow::on_window_destroy(GtkWidget* /*widget*/, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    self->disconnect_from(self->m_window);
    self->m_window = nullptr;
    self->m_find_bar = nullptr;  // gone with the window
    self->m_find_entry = nullptr;
    self->m_find_count = nullptr;
    self->mark_closed();
    if (self->m_on_destroyed) self->m_on_destroyed(*self);
}

}  // namespace korvane::platform::gtk
