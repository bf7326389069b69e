// The WebKit half of the GTK layer, built as korvane-desktop-webview.so and
// loaded once the first window is on screen (see web_view.hpp). Everything
// that calls WebKit is here; the module exports one symbol, the rest is
// hidden.

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/performance_settings.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/webkit/print_dialog.hpp"
#include "platform/gtk/webkit/script_dialog.hpp"
#include "startup_trace.hpp"

#include <memory>
#include <webkit/webkit.h>

namespace korvane::platform::gtk {

void apply_web_view_performance_settings(WebKitSettings* settings)
{
    // CPU painting; the reasons are in performance_settings.cpp.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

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

void add_script(WebKitUserContentManager* manager, const std::string& source, const std::string& world)
{
    WebKitUserScript* script =
        !world.empty() ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                          nullptr, nullptr)
                       : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

const char* request_uri(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request ? webkit_uri_request_get_uri(request) : nullptr;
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

NavigationKind navigation_kind(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationKind::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationKind::form_submission;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationKind::back_forward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationKind::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationKind::form_resubmission;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        break;
    }
    return NavigationKind::other;
}

// Whether the request itself asks every cache to keep nothing.
bool asks_no_store(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* cache = headers ? soup_message_headers_get_list(headers, "Cache-Control") : nullptr;
    return cache && soup_header_contains(cache, "no-store");
}

// WebKit says nothing of the frame a navigation action loads into.
NavigationRequest navigation_request(WebKitNavigationAction* action, std::string page_uri)
{
    const char* uri = request_uri(action);
    return NavigationRequest{
        uri ? uri : "",        navigation_kind(webkit_navigation_action_get_navigation_type(action)),
        Frame::unknown,        webkit_navigation_action_is_user_gesture(action) != FALSE,
        asks_no_store(action), std::move(page_uri)};
}

LoadStage load_stage(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        return LoadStage::started;
    case WEBKIT_LOAD_REDIRECTED:
        return LoadStage::redirected;
    case WEBKIT_LOAD_COMMITTED:
        return LoadStage::committed;
    case WEBKIT_LOAD_FINISHED:
        break;
    }
    return LoadStage::finished;
}

LoadErrorKind load_error_kind(const GError* error)
{
    if (!error) return LoadErrorKind::other;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return LoadErrorKind::refused_by_policy;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return LoadErrorKind::cancelled;
    // The network layer's own errors come through as GLib's.
    if (error->domain == G_RESOLVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND))
        return LoadErrorKind::name_not_resolved;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) return LoadErrorKind::connection_refused;
    if (error->domain == G_TLS_ERROR) return LoadErrorKind::certificate;
    for (const GIOErrorEnum code : {G_IO_ERROR_NETWORK_UNREACHABLE, G_IO_ERROR_HOST_UNREACHABLE, G_IO_ERROR_TIMED_OUT,
                                    G_IO_ERROR_NOT_CONNECTED, G_IO_ERROR_PROXY_FAILED})
        if (g_error_matches(error, G_IO_ERROR, code)) return LoadErrorKind::no_connection;
    if (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_IO_ERROR) return LoadErrorKind::network;
    return LoadErrorKind::other;
}

// The error's text on one line: control characters become spaces.
std::string one_line_reason(const GError* error)
{
    std::string reason = error && error->message ? error->message : "";
    for (char& c : reason)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return reason;
}

ProcessEndReason process_end_reason(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return ProcessEndReason::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return ProcessEndReason::exceeded_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        break;
    }
    return ProcessEndReason::ended_by_request;
}

std::vector<CertificateProblem> certificate_problems(GTlsCertificateFlags errors)
{
    const std::pair<GTlsCertificateFlags, CertificateProblem> known[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, CertificateProblem::unknown_issuer},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, CertificateProblem::other_host},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, CertificateProblem::not_yet_valid},
        {G_TLS_CERTIFICATE_EXPIRED, CertificateProblem::expired},
        {G_TLS_CERTIFICATE_REVOKED, CertificateProblem::revoked},
        {G_TLS_CERTIFICATE_INSECURE, CertificateProblem::insecure},
    };
    std::vector<CertificateProblem> problems;
    for (const auto& [flag, problem] : known)
        if (errors & flag) problems.push_back(problem);
    if (problems.empty()) problems.push_back(CertificateProblem::unverified);
    return problems;
}

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

class WebKitView final : public WebView {
public:
    WebKitView(WebKitWebContext* context, WebKitNetworkSession* session, WebViewOptions options)
        : m_options(std::move(options))
    {
        m_content.reset(webkit_user_content_manager_new());
        connect_channels();
        for (const auto& [source, world] : m_options.scripts)
            if (!source.empty()) add_script(m_content.get(), source, world);

        auto settings = web_view_settings();
        auto* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                         "user-content-manager", m_content.get(), "settings", settings.get(), nullptr));
        // A floating widget until a parent takes it; keep our own reference.
        m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);
        g_signal_connect(view, "print", G_CALLBACK(on_print), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
        g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), this);
        WebKitFindController* finder = webkit_web_view_get_find_controller(view);
        g_signal_connect(finder, "counted-matches", G_CALLBACK(on_counted_matches), this);
        // Downloads are reported by the view's network session, shared by
        // every view; each view answers for its own.
        m_session = webkit_web_view_get_network_session(view);
        if (m_session) g_signal_connect(m_session, "download-started", G_CALLBACK(on_download_started), this);
        startup_trace::mark("web-view-made");
    }

    ~WebKitView() override
    {
        if (m_restore_source) g_source_remove(m_restore_source);
        if (m_own_page_source) g_source_remove(m_own_page_source);
        if (m_unresponsive_source) g_source_remove(m_unresponsive_source);
        for (auto& channel : m_channels) g_signal_handlers_disconnect_by_data(m_content.get(), channel.get());
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(m_view.get()), this);
        g_signal_handlers_disconnect_by_data(m_view.get(), this);
        if (m_session) g_signal_handlers_disconnect_by_data(m_session, this);
    }

    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    GtkWidget* widget() override { return GTK_WIDGET(m_view.get()); }

    std::string uri() const override
    {
        const char* page = webkit_web_view_get_uri(m_view.get());
        return page ? page : "";
    }

    void load(const char* uri, bool no_store) override
    {
        GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(uri));
        // A request's own no-store keeps the answer out of WebKit's disk and
        // memory caches whatever the server sends; other loads keep theirs.
        if (no_store)
            if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get()))
                soup_message_headers_replace(headers, "Cache-Control", "no-store");
        webkit_web_view_load_request(m_view.get(), request.get());
    }
    void reload() override { webkit_web_view_reload(m_view.get()); }

    void find(const std::string& text) override
    {
        WebKitFindController* finder = webkit_web_view_get_find_controller(m_view.get());
        if (text.empty()) {
            webkit_find_controller_search_finish(finder);
            return;
        }
        constexpr guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
        webkit_find_controller_count_matches(finder, text.c_str(), options, G_MAXUINT);
        webkit_find_controller_search(finder, text.c_str(), options, G_MAXUINT);
    }
    void find_next() override { webkit_find_controller_search_next(webkit_web_view_get_find_controller(m_view.get())); }
    void find_previous() override
    {
        webkit_find_controller_search_previous(webkit_web_view_get_find_controller(m_view.get()));
    }
    void reload_bypassing_cache() override { webkit_web_view_reload_bypass_cache(m_view.get()); }
    void go_back() override
    {
        if (webkit_web_view_can_go_back(m_view.get())) webkit_web_view_go_back(m_view.get());
    }
    void go_forward() override
    {
        if (webkit_web_view_can_go_forward(m_view.get())) webkit_web_view_go_forward(m_view.get());
    }
    void set_zoom_level(double level) override { webkit_web_view_set_zoom_level(m_view.get(), level); }
    double zoom_level() const override { return webkit_web_view_get_zoom_level(m_view.get()); }

    void execute_editing_command(EditingCommand command) override
    {
        webkit_web_view_execute_editing_command(m_view.get(), editing_command_name(command));
    }

    void try_close() override
    {
        // WebKit's own try-close runs the page's beforeunload but never shows
        // its question; leaving the page for a blank one asks as a reload
        // does. The page has let go once the blank page commits; a user who
        // stays cancels the navigation. (WebKit's "close" signal is not
        // connected: a page's window.close() closes nothing.)
        m_closing = true;
        webkit_web_view_load_uri(m_view.get(), "about:blank");
        // A page already known not to answer, or waiting on a dialog of its
        // own (one alert after another), would hold the close for good; said
        // from the main loop, since the answer may destroy this view.
        const bool cannot_answer = !webkit_web_view_get_is_web_process_responsive(m_view.get()) || *m_page_dialogs > 0;
        if (cannot_answer && !m_unresponsive_source) m_unresponsive_source = g_idle_add(on_still_unresponsive, this);
    }

    void print() override
    {
        GtkWindow* parent = m_options.dialog_parent ? m_options.dialog_parent() : nullptr;
        if (!parent) return;
        GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(m_view.get()));
        show_print_dialog(parent, operation.get());
    }

private:
    // The page of the application's own, in place of the page at its address.
    void show_page(const OwnPage& page)
    {
        webkit_web_view_load_alternate_html(m_view.get(), page.html.c_str(), page.uri.c_str(), nullptr);
        // Its button takes Return: the view has the keyboard (after its
        // process ended it may not).
        gtk_widget_grab_focus(GTK_WIDGET(m_view.get()));
    }

    struct Channel {
        WebKitView* view;
        WebChannel channel;
    };

    void connect_channels()
    {
        for (auto& channel : m_options.channels) {
            // Registered in a world of its own, which only the top-level
            // document's relay script enters: embedded frames, of any
            // origin, cannot reach the handler.
            webkit_user_content_manager_register_script_message_handler_with_reply(
                m_content.get(), channel.name.c_str(), m_options.channel_world.c_str());
            auto binding = std::make_unique<Channel>(this, std::move(channel));
            const std::string signal = "script-message-with-reply-received::" + binding->channel.name;
            g_signal_connect(m_content.get(), signal.c_str(), G_CALLBACK(on_page_message), binding.get());
            m_channels.push_back(std::move(binding));
        }
        m_options.channels.clear();
    }

    static gboolean on_page_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* binding = static_cast<Channel*>(data);
        std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply), ReplyUnref{});
        // The answer is made in the message's own context.
        std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), GObjectUnref{});
        auto answer = [held, context](Result<std::string> outcome) {
            if (outcome) {
                GBytes* bytes = g_bytes_new(outcome->data(), outcome->size());
                GObjectPtr<JSCValue> text(jsc_value_new_string_from_bytes(context.get(), bytes));
                g_bytes_unref(bytes);
                webkit_script_message_reply_return_value(held.get(), text.get());
            } else {
                webkit_script_message_reply_return_error_message(held.get(), outcome.error().description.c_str());
            }
        };
        binding->channel.handler(message_text(value, binding->channel.max_size), binding->view->uri(),
                                 std::move(answer));
        return TRUE;
    }

    // The message's text, or nothing when it is longer than `max_size`
    // bytes: its length is asked of JavaScript first, so that a page's
    // hundreds of megabytes are never copied out (the relay already refuses
    // them; this holds should anything else post on the channel).
    static std::optional<std::string> message_text(JSCValue* value, std::size_t max_size)
    {
        if (jsc_value_is_string(value)) {
            JSCContext* context = jsc_value_get_context(value);
            GObjectPtr<JSCValue> length_of(jsc_context_evaluate(context, "(text) => text.length", -1));
            GObjectPtr<JSCValue> length(
                length_of && jsc_value_is_function(length_of.get())
                    ? jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE)
                    : nullptr);
            // UTF-16 units: never more than the UTF-8 bytes of the same text.
            if (!length || !jsc_value_is_number(length.get()) ||
                jsc_value_to_double(length.get()) > static_cast<double>(max_size))
                return std::nullopt;
        }
        GCharPtr body(jsc_value_to_string(value));
        if (!body) return std::string();
        std::string text(body.get());
        if (text.size() > max_size) return std::nullopt;
        return text;
    }

    static gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Every navigation of every frame comes here, server redirects too.
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const auto request = navigation_request(action, self->uri());
            const auto& report =
                webkit_navigation_action_is_redirect(action) ? self->m_options.redirect : self->m_options.navigation;
            self->carry_out(decision, report(request), request.uri);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const auto request = navigation_request(action, self->uri());
            self->carry_out(decision, self->m_options.new_window(request), request.uri);
            return TRUE;
        }
        default:
            // Responses keep WebKit's own handling.
            return FALSE;
        }
    }

    void carry_out(WebKitPolicyDecision* decision, NavigationDecision answer, const std::string& uri)
    {
        switch (answer) {
        case NavigationDecision::allow:
            webkit_policy_decision_use(decision);
            return;
        case NavigationDecision::ignore:
            // A refused redirect fails its load "by policy change".
            webkit_policy_decision_ignore(decision);
            return;
        case NavigationDecision::reload_uncached:
            webkit_policy_decision_ignore(decision);
            load(uri.c_str(), true);
            return;
        }
    }

    static GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer data)
    {
        // window.open() arrives here without a policy decision (a link or
        // form targeting a new window comes through decide-policy and is
        // ignored there, so it never gets this far). This signal opens a
        // window only by returning a second web view, which is never made.
        auto* self = static_cast<WebKitView*>(data);
        self->m_options.new_window(navigation_request(action, self->uri()));
        return nullptr;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        if (event == WEBKIT_LOAD_FINISHED && self->m_options.load_finished) self->m_options.load_finished();
        if (event != WEBKIT_LOAD_COMMITTED) return;
        if (self->m_closing) {
            self->m_closing = false;
            self->m_options.close_agreed();
            return;
        }
        const char* uri = webkit_web_view_get_uri(view);
        self->m_before = std::move(self->m_shown);
        self->m_shown = uri ? uri : "";
        if (self->m_options.committed) self->m_options.committed();
    }

    static gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        return self->carry_out(self->m_options.load_failed(LoadFailure{load_stage(event),
                                                                       failing_uri ? failing_uri : "",
                                                                       load_error_kind(error),
                                                                       one_line_reason(error),
                                                                       self->m_before,
                                                                       {}}));
    }

    static gboolean on_load_failed_with_tls_errors(WebKitWebView* /*view*/, gchar* failing_uri,
                                                   GTlsCertificate* /*certificate*/, GTlsCertificateFlags errors,
                                                   gpointer data)
    {
        // Never bypassed: the load stays failed whatever the answer.
        auto* self = static_cast<WebKitView*>(data);
        LoadFailure failure{LoadStage::started, failing_uri ? failing_uri : "", LoadErrorKind::certificate, "",
                            self->m_before,     certificate_problems(errors)};
        self->carry_out(self->m_options.load_failed(failure));
        return TRUE;
    }

    gboolean carry_out(const LoadFailureDecision& answer)
    {
        switch (answer.action) {
        case LoadFailureDecision::Action::show_error_page:
            return FALSE;
        case LoadFailureDecision::Action::keep_page:
            return TRUE;
        case LoadFailureDecision::Action::return_to_previous:
            // Once WebKit has finished with the empty document it committed.
            if (!m_restore_source) {
                m_previous = answer.previous;
                m_restore_source = g_idle_add(on_restore_previous, this);
            }
            return TRUE;
        case LoadFailureDecision::Action::show_own_page:
            show_page(answer.own_page);
            return TRUE;
        }
        return FALSE;
    }

    // window.print(): our dialog, of the window, instead of WebKit's.
    static void on_responsiveness_changed(WebKitWebView* view, GParamSpec* /*property*/, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        if (!webkit_web_view_get_is_web_process_responsive(view) && self->m_options.unresponsive)
            self->m_options.unresponsive();
    }

    static gboolean on_still_unresponsive(gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        self->m_unresponsive_source = 0;
        if (self->m_options.unresponsive) self->m_options.unresponsive();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_print(WebKitWebView* /*view*/, WebKitPrintOperation* operation, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        GtkWindow* parent = self->m_options.dialog_parent ? self->m_options.dialog_parent() : nullptr;
        if (parent) show_print_dialog(parent, operation);
        return TRUE;
    }

    static gboolean on_show_own_page(gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        self->m_own_page_source = 0;
        self->show_page(self->m_own_page);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_restore_previous(gpointer data)
    {
        // From the back-forward cache when it is there (its state kept),
        // else loaded again.
        auto* self = static_cast<WebKitView*>(data);
        self->m_restore_source = 0;
        WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(self->m_view.get());
        WebKitBackForwardListItem* back = history ? webkit_back_forward_list_get_back_item(history) : nullptr;
        const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
        if (back_uri && self->m_previous.uri == back_uri)
            webkit_web_view_go_back(self->m_view.get());
        else
            self->load(self->m_previous.uri.c_str(), self->m_previous.no_store);
        return G_SOURCE_REMOVE;
    }

    static void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                                          gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        const auto answer = self->m_options.process_ended(ProcessEnd{process_end_reason(reason), self->uri()});
        if (answer.reload) self->load(answer.reload->uri.c_str(), answer.reload->no_store);
        // Once WebKit has finished with the process that ended: a page loaded
        // from this handler would stay undrawn and deaf to the keyboard.
        if (answer.own_page && !self->m_own_page_source) {
            self->m_own_page = *answer.own_page;
            self->m_own_page_source = g_idle_add(on_show_own_page, self);
        }
    }

    static void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        if (webkit_download_get_web_view(download) != self->m_view.get()) return;  // another view's
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (self->m_options.download(DownloadRequest{uri ? uri : ""}) == DownloadDecision::cancel)
            webkit_download_cancel(download);
    }

    static void on_counted_matches(WebKitFindController* /*finder*/, guint matches, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        if (self->m_options.matches_counted) self->m_options.matches_counted(matches);
    }

    static gboolean on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        GtkWindow* parent = self->m_options.dialog_parent ? self->m_options.dialog_parent() : nullptr;
        if (!parent) return FALSE;
        // The page's own dialogs are counted (the count outlives the view:
        // a dialog may go after it).
        std::function<void()> ended;
        if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
            ++*self->m_page_dialogs;
            ended = [count = self->m_page_dialogs] { --*count; };
        }
        show_script_dialog(
            parent, dialog, self->m_options.leave_question,
            [self] {
                self->m_closing = false;
                self->m_options.kept_open();
            },
            std::move(ended));
        return TRUE;
    }

    WebViewOptions m_options;
    std::string m_shown;   // the committed top-level address
    std::string m_before;  // the one committed before it
    PageLoad m_previous;   // the page a pending return goes back to
    guint m_restore_source = 0;
    bool m_closing = false;  // the view is leaving the page to close
    OwnPage m_own_page;      // to show once the ended process is dealt with
    guint m_own_page_source = 0;
    guint m_unresponsive_source = 0;
    std::shared_ptr<int> m_page_dialogs = std::make_shared<int>(0);  // alert, confirm, prompt open
    WebKitNetworkSession* m_session = nullptr;                       // WebKit's own, outlives the view
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebView> m_view;
    std::vector<std::unique_ptr<Channel>> m_channels;
};

class WebKitEngine final : public WebEngine {
public:
    explicit WebKitEngine(WebEngineOptions options)
        : m_context(webkit_web_context_new()), m_downloads(std::move(options.downloads))
    {
        const WebDataPlaces& data = options.data;
        // Website data where the application keeps it; without a place,
        // nothing outlives the run.
        m_session.reset(data.data_directory.empty()
                            ? webkit_network_session_new_ephemeral()
                            : webkit_network_session_new(data.data_directory.c_str(), data.cache_directory.c_str()));
        // WebKit keeps cookies in memory unless given a store: cookies with
        // an expiry go to the SQLite file; session cookies stay in memory.
        if (!data.cookie_file.empty())
            webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
                                                         data.cookie_file.c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_signal_connect(m_session.get(), "download-started", G_CALLBACK(on_download_started), this);
    }

    ~WebKitEngine() override { g_signal_handlers_disconnect_by_data(m_session.get(), this); }

    WebKitEngine(const WebKitEngine&) = delete;
    WebKitEngine& operator=(const WebKitEngine&) = delete;

    void cancel_downloads() override
    {
        // Cancelling reports each download's end, which takes it off the list.
        std::vector<GObjectPtr<WebKitDownload>> running;
        for (const auto& download : m_running) running.push_back(ref_object(download.get()));
        for (const auto& download : running) webkit_download_cancel(download.get());
    }

    void register_scheme(const std::string& scheme,
                         std::function<SchemeResponse(const WebSchemeRequest&)> answer) override
    {
        auto& handler = m_schemes.emplace_back(std::make_unique<Scheme>(std::move(answer)));
        webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(), on_scheme_request, handler.get(),
                                               nullptr);
        // A page of another origin may fetch() it, and a secure page may load it.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    std::unique_ptr<WebView> make_view(WebViewOptions options) override
    {
        return std::make_unique<WebKitView>(m_context.get(), m_session.get(), std::move(options));
    }

private:
    struct Scheme {
        explicit Scheme(std::function<SchemeResponse(const WebSchemeRequest&)> a) : answer(std::move(a)) {}
        std::function<SchemeResponse(const WebSchemeRequest&)> answer;
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* scheme = static_cast<Scheme*>(data);
        WebSchemeRequest asked;
        const char* name = webkit_uri_scheme_request_get_scheme(request);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        asked.scheme = name ? name : "";
        asked.uri = uri ? uri : "";
        asked.method = method ? method : "GET";
        if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
            if (const char* page = webkit_web_view_get_uri(view)) asked.page_uri = page;
        const SchemeResponse response = scheme->answer(asked);

        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> answer(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
        webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [header, value] : response.headers) {
            soup_message_headers_append(headers, header.c_str(), value.c_str());
            if (g_ascii_strcasecmp(header.c_str(), "Content-Type") == 0)
                webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    }

    // One download: where its answers go, and what the owner called it.
    struct Download {
        WebKitEngine* engine;
        std::uint64_t id = 0;
        bool placed = false;  // the owner gave it a destination
        bool failed = false;
    };

    static void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download, gpointer data)
    {
        auto* engine = static_cast<WebKitEngine*>(data);
        auto* state = new Download{engine};
        g_object_set_data_full(G_OBJECT(download), "korvane-download", state,
                               [](gpointer held) { delete static_cast<Download*>(held); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
        engine->m_running.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data)
    {
        auto* state = static_cast<Download*>(data);
        const auto& begin = state->engine->m_downloads.begin;
        auto place = begin ? begin(suggested_filename) : fail("downloads are not handled");
        if (!place) {
            webkit_download_cancel(download);
            return TRUE;
        }
        state->id = place->first;
        state->placed = true;
        // The destination is a file the owner has just made for this
        // download alone: WebKit may replace it (otherwise it would refuse
        // the existing file, and remove it as it gives up).
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, place->second.c_str());
        return TRUE;
    }

    static void on_download_failed(WebKitDownload* /*download*/, GError* error, gpointer data)
    {
        auto* state = static_cast<Download*>(data);
        state->failed = true;
        if (!state->placed || !state->engine->m_downloads.failed) return;
        const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        state->engine->m_downloads.failed(state->id, error && error->message ? error->message : "", cancelled);
    }

    // After a failure too ("failed" comes first).
    static void on_download_finished(WebKitDownload* download, gpointer data)
    {
        auto* state = static_cast<Download*>(data);
        WebKitEngine* engine = state->engine;
        const bool saved = state->placed && !state->failed;
        const std::uint64_t id = state->id;
        const std::uint64_t received = webkit_download_get_received_data_length(download);
        WebKitURIResponse* response = webkit_download_get_response(download);
        const std::uint64_t expected = response ? webkit_uri_response_get_content_length(response) : 0;
        std::erase_if(engine->m_running, [&](const auto& held) { return held.get() == download; });
        if (saved && engine->m_downloads.finished) engine->m_downloads.finished(id, received, expected);
    }

    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    WebDownloads m_downloads;
    std::vector<GObjectPtr<WebKitDownload>> m_running;
    std::vector<std::unique_ptr<Scheme>> m_schemes;
};

std::unique_ptr<WebEngine> make_engine(WebEngineOptions options)
{
    return std::make_unique<WebKitEngine>(std::move(options));
}

}  // namespace
}  // namespace korvane::platform::gtk

extern "C" __attribute__((visibility("default"))) const korvane::platform::gtk::WebViewModule korvane_web_view_module{
    korvane::platform::gtk::web_view_interface_version, &korvane::platform::gtk::make_engine};
