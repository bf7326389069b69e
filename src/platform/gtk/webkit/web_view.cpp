// The WebKit half of the GTK layer, built as korvane-desktop-webview.so and
// loaded once the first window is on screen (see web_view.hpp). Everything
// that calls WebKit is here; the module exports one symbol, the rest is
// hidden.

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/performance_settings.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/webkit/script_dialog.hpp"
#include "startup_trace.hpp"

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
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return LoadErrorKind::refused_by_policy;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadErrorKind::cancelled;
    if (error && error->domain == WEBKIT_NETWORK_ERROR) return LoadErrorKind::network;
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

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

class WebKitView final : public WebView {
public:
    WebKitView(WebKitWebContext* context, WebViewOptions options) : m_options(std::move(options))
    {
        m_content.reset(webkit_user_content_manager_new());
        connect_channels();
        connect_watch();
        for (const auto& [source, world] : m_options.scripts)
            if (!source.empty()) add_script(m_content.get(), source, world);

        auto settings = web_view_settings();
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  m_content.get(), "settings", settings.get(), nullptr));
        // A floating widget until a parent takes it; keep our own reference.
        m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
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
        for (auto& channel : m_channels) g_signal_handlers_disconnect_by_data(m_content.get(), channel.get());
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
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

private:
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

    void connect_watch()
    {
        if (!m_options.watch) return;
        const WebWatchScript& watch = *m_options.watch;
        webkit_user_content_manager_register_script_message_handler(m_content.get(), watch.handler.c_str(),
                                                                    watch.world.c_str());
        g_signal_connect(m_content.get(), ("script-message-received::" + watch.handler).c_str(),
                         G_CALLBACK(on_watch_message), this);
        WebKitUserScript* script = webkit_user_script_new_for_world(
            watch.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            watch.world.c_str(), nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        webkit_user_script_unref(script);
    }

    static void on_watch_message(WebKitUserContentManager* /*manager*/, JSCValue* value, gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        const WebWatchScript& watch = *self->m_options.watch;
        if (!jsc_value_is_string(value)) return;
        if (auto text = message_text(value, watch.max_size)) watch.report(*text);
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
        const char* uri = webkit_web_view_get_uri(view);
        self->m_before = std::move(self->m_shown);
        self->m_shown = uri ? uri : "";
    }

    static gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer data)
    {
        auto* self = static_cast<WebKitView*>(data);
        const auto answer =
            self->m_options.load_failed(LoadFailure{load_stage(event), failing_uri ? failing_uri : "",
                                                    load_error_kind(error), one_line_reason(error), self->m_before});
        switch (answer.action) {
        case LoadFailureDecision::Action::show_error_page:
            return FALSE;
        case LoadFailureDecision::Action::keep_page:
            return TRUE;
        case LoadFailureDecision::Action::return_to_previous:
            // Once WebKit has finished with the empty document it committed.
            if (!self->m_restore_source) {
                self->m_previous = answer.previous;
                self->m_restore_source = g_idle_add(on_restore_previous, self);
            }
            return TRUE;
        }
        return FALSE;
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
        if (const auto page = self->m_options.process_ended(ProcessEnd{process_end_reason(reason), self->uri()}))
            self->load(page->uri.c_str(), page->no_store);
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
        show_script_dialog(parent, dialog);
        return TRUE;
    }

    WebViewOptions m_options;
    std::string m_shown;   // the committed top-level address
    std::string m_before;  // the one committed before it
    PageLoad m_previous;   // the page a pending return goes back to
    guint m_restore_source = 0;
    WebKitNetworkSession* m_session = nullptr;  // WebKit's own, outlives the view
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebView> m_view;
    std::vector<std::unique_ptr<Channel>> m_channels;
};

class WebKitEngine final : public WebEngine {
public:
    WebKitEngine() : m_context(webkit_web_context_new()) {}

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
        return std::make_unique<WebKitView>(m_context.get(), std::move(options));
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

    GObjectPtr<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<Scheme>> m_schemes;
};

std::unique_ptr<WebEngine> make_engine()
{
    return std::make_unique<WebKitEngine>();
}

}  // namespace
}  // namespace korvane::platform::gtk

extern "C" __attribute__((visibility("default"))) const korvane::platform::gtk::WebViewModule korvane_web_view_module{
    korvane::platform::gtk::web_view_interface_version, &korvane::platform::gtk::make_engine};
