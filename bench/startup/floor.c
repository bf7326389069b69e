/* The floor of the start-up benchmark: the least a GTK 4 + WebKitGTK 6.0
 * program does to show one page with a document-start script. With no
 * options it is the naive program anyone would write first; the options exist
 * only to measure what one setting changes, one at a time.
 *
 *   floor [options] URL
 *     --renderer=NAME      set GSK_RENDERER before GTK starts (cairo, gl, ngl, vulkan)
 *     --hw=never|always    WebKitSettings hardware-acceleration-policy
 *     --cache=viewer|browser|docbrowser   web context cache model
 *     --memory-limit=MiB   web context memory-pressure settings (web processes)
 *     --load-early         create the web view and start the load before the window exists
 *     --load-in-main       gtk_init, create the web view and start the load in main(),
 *                          before the application registers and activates
 *     --no-application     gtk_init + GMainLoop instead of GtkApplication
 *     --setenv=NAME=VALUE  set an environment variable before GTK starts
 *     --setting=NAME=0|1   a boolean WebKitSettings property
 *     --script=FILE        a document-start script of the page's world; repeated, added in order
 *                          (default: a small page object)
 *     --world-script=WORLD=FILE   a document-start script of the script world WORLD, in that order
 *     --channel=NAME=WORLD a message channel with replies, its handler in WORLD (answers null)
 *     --own-context        a web context of the program's own instead of WebKit's default one
 *     --scheme=NAME        a URI scheme of that context, secure and CORS-enabled (answers not found)
 *     --menu=bar|hidden|header   a menu of the app's size in one of the Linux forms: a menu bar
 *                          always shown, the bar hidden until Alt or F10, or a header bar
 *                          with a primary menu button (the window's content stays 1440 x 900)
 *
 * The runner's fair floor combines these into the app's whole web work.
 */
#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <stdlib.h>
#include <string.h>

static const char* default_script =
    "(function () {\n"
    "  'use strict';\n"
    "  const page = Object.freeze({ version: '0.1.3', signInLinks: true });\n"
    "  Object.defineProperty(window, 'korvane', { value: page, writable: false, configurable: false });\n"
    "})();\n";

static struct {
    const char* url;
    const char* hw;
    const char* cache;
    int memory_limit_mib;
    gboolean load_early;
    gboolean load_in_main;
    gboolean loading;
    gboolean no_application;
    gboolean own_context;
    const char* menu;    /* NULL, "bar", "hidden", "header" */
    GPtrArray* scripts;  /* pairs: world ("" for the page's own), source */
    GPtrArray* channels; /* NAME=WORLD */
    GPtrArray* schemes;
    GPtrArray* settings;
    WebKitWebView* view;
    GMainLoop* loop;
} opt;

static gboolean on_channel_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data)
{
    (void)manager;
    (void)data;
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    (void)data;
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

static WebKitWebView* make_view(void)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (guint i = 0; i < opt.channels->len; ++i) {
        char** kv = g_strsplit(g_ptr_array_index(opt.channels, i), "=", 2);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kv[0], kv[1] ? kv[1] : "");
        char* signal = g_strconcat("script-message-with-reply-received::", kv[0], NULL);
        g_signal_connect(content, signal, G_CALLBACK(on_channel_message), NULL);
        g_free(signal);
        g_strfreev(kv);
    }
    for (guint i = 0; i + 1 < opt.scripts->len; i += 2) {
        const char* world = g_ptr_array_index(opt.scripts, i);
        const char* source = g_ptr_array_index(opt.scripts, i + 1);
        WebKitUserScript* script =
            *world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, NULL, NULL)
                   : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitWebContext* context = NULL;
    if (opt.own_context || opt.cache || opt.memory_limit_mib > 0) {
        WebKitMemoryPressureSettings* pressure = NULL;
        if (opt.memory_limit_mib > 0) {
            pressure = webkit_memory_pressure_settings_new();
            webkit_memory_pressure_settings_set_memory_limit(pressure, (guint)opt.memory_limit_mib);
        }
        context = g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL);
        if (pressure) webkit_memory_pressure_settings_free(pressure);
        if (opt.cache) {
            WebKitCacheModel model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
            if (!strcmp(opt.cache, "viewer"))
                model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
            else if (!strcmp(opt.cache, "docbrowser"))
                model = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
            webkit_web_context_set_cache_model(context, model);
        }
        for (guint i = 0; i < opt.schemes->len; ++i) {
            const char* name = g_ptr_array_index(opt.schemes, i);
            webkit_web_context_register_uri_scheme(context, name, on_scheme_request, NULL, NULL);
            WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
            webkit_security_manager_register_uri_scheme_as_secure(security, name);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
        }
    }

    WebKitSettings* settings = webkit_settings_new();
    for (guint i = 0; i < opt.settings->len; ++i) {
        char** kv = g_strsplit(g_ptr_array_index(opt.settings, i), "=", 2);
        g_object_set(settings, kv[0], kv[1] && atoi(kv[1]) != 0, NULL);
        g_strfreev(kv);
    }
    if (opt.hw)
        webkit_settings_set_hardware_acceleration_policy(settings, !strcmp(opt.hw, "never")
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

    WebKitWebView* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings,
                                       context ? "web-context" : NULL, context, NULL);
    g_object_unref(settings);
    g_object_unref(content);
    if (context) g_object_unref(context);
    return view;
}

static void on_menu_item(GSimpleAction* action, GVariant* parameter, gpointer data)
{
    (void)action;
    (void)parameter;
    (void)data;
}

/* A menu of the app's shape: five menus, twenty items, in sections. */
static GMenuModel* menu_model(GtkApplication* app)
{
    static const char* const menus[][10] = {
        {"_Korvane", "_About Korvane", "", "_Quit Korvane", NULL},
        {"_File", "_Close Window", NULL},
        {"_Edit", "_Undo", "_Redo", "", "Cu_t", "_Copy", "_Paste", NULL},
        {"_View", "Toggle _Full Screen", "", "_Back", "For_ward", "_Reload", "", "Zoom _In", NULL},
        {"_Window", "_Minimize", "Ma_ximize", NULL},
    };
    GMenu* bar = g_menu_new();
    int n = 0;
    for (size_t m = 0; m < G_N_ELEMENTS(menus); ++m) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        for (int i = 1; menus[m][i]; ++i) {
            if (!*menus[m][i]) {
                g_menu_append_section(menu, NULL, G_MENU_MODEL(section));
                g_object_unref(section);
                section = g_menu_new();
                continue;
            }
            char name[16];
            g_snprintf(name, sizeof name, "item%d", n++);
            GSimpleAction* action = g_simple_action_new(name, NULL);
            g_signal_connect(action, "activate", G_CALLBACK(on_menu_item), NULL);
            g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
            g_object_unref(action);
            char* detailed = g_strconcat("app.", name, NULL);
            g_menu_append(section, menus[m][i], detailed);
            g_free(detailed);
        }
        g_menu_append_section(menu, NULL, G_MENU_MODEL(section));
        g_object_unref(section);
        g_menu_append_submenu(bar, menus[m][0], G_MENU_MODEL(menu));
        g_object_unref(menu);
    }
    return G_MENU_MODEL(bar);
}

static GtkWidget* make_window(GtkApplication* app)
{
    if (opt.menu && app && strcmp(opt.menu, "header")) {
        GMenuModel* model = menu_model(app);
        gtk_application_set_menubar(app, model);
        g_object_unref(model);
    }
    GtkWidget* window = app ? gtk_application_window_new(app) : gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    int extra_width = 0, title_height = 0;
    if (opt.menu && app && !strcmp(opt.menu, "header")) {
        GMenuModel* model = menu_model(app);
        GtkWidget* button = gtk_menu_button_new();
        gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
        gtk_menu_button_set_primary(GTK_MENU_BUTTON(button), TRUE);
        gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), model);
        g_object_unref(model);
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_pack_end(GTK_HEADER_BAR(header), button);
        gtk_window_set_titlebar(GTK_WINDOW(window), header);
        /* The window's default size counts its title bar and, with no
           compositor, the solid frame it then draws: the content keeps its
           1440 x 900, as in the app. */
        gtk_widget_measure(header, GTK_ORIENTATION_VERTICAL, -1, NULL, &title_height, NULL, NULL);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStyleContext* style = gtk_widget_get_style_context(window);
        GtkBorder padding, border;
        gtk_style_context_get_padding(style, &padding);
        gtk_style_context_get_border(style, &border);
        G_GNUC_END_IGNORE_DEPRECATIONS
        extra_width = padding.left + padding.right + border.left + border.right;
        title_height += padding.top + padding.bottom + border.top + border.bottom;
    }
    if (app)
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), opt.menu && !strcmp(opt.menu, "bar"));
    gtk_window_set_default_size(GTK_WINDOW(window), 1440 + extra_width, 900 + title_height);
    return window;
}

static void start_load(void)
{
    opt.view = make_view();
    webkit_web_view_load_uri(opt.view, opt.url);
    opt.loading = TRUE;
}

static void show(GtkApplication* app)
{
    if (opt.load_early && !opt.loading) start_load();
    GtkWidget* window = make_window(app);
    if (!opt.view) opt.view = make_view();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(opt.view));
    if (!opt.loading) webkit_web_view_load_uri(opt.view, opt.url);
    if (!app) g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), opt.loop);
    gtk_window_present(GTK_WINDOW(window));
}

static void activate(GtkApplication* app, gpointer data)
{
    (void)data;
    show(app);
}

int main(int argc, char** argv)
{
    opt.scripts = g_ptr_array_new();
    opt.channels = g_ptr_array_new();
    opt.schemes = g_ptr_array_new();
    opt.settings = g_ptr_array_new();
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strncmp(a, "--renderer=", 11))
            g_setenv("GSK_RENDERER", a + 11, TRUE);
        else if (!strncmp(a, "--hw=", 5))
            opt.hw = a + 5;
        else if (!strncmp(a, "--cache=", 8))
            opt.cache = a + 8;
        else if (!strncmp(a, "--memory-limit=", 15))
            opt.memory_limit_mib = atoi(a + 15);
        else if (!strcmp(a, "--load-early"))
            opt.load_early = TRUE;
        else if (!strcmp(a, "--load-in-main"))
            opt.load_in_main = TRUE;
        else if (!strncmp(a, "--setenv=", 9)) {
            char** kv = g_strsplit(a + 9, "=", 2);
            g_setenv(kv[0], kv[1] ? kv[1] : "", TRUE);
            g_strfreev(kv);
        } else if (!strncmp(a, "--setting=", 10))
            g_ptr_array_add(opt.settings, (gpointer)(a + 10));
        else if (!strcmp(a, "--no-application"))
            opt.no_application = TRUE;
        else if (!strncmp(a, "--script=", 9) || !strncmp(a, "--world-script=", 15)) {
            const gboolean in_world = a[2] == 'w';
            const char* value = a + (in_world ? 15 : 9);
            const char* file = value;
            char* world = g_strdup("");
            if (in_world) {
                const char* eq = strchr(value, '=');
                if (!eq) {
                    g_printerr("floor: %s wants WORLD=FILE\n", a);
                    return 2;
                }
                g_free(world);
                world = g_strndup(value, (gsize)(eq - value));
                file = eq + 1;
            }
            char* source = NULL;
            if (!g_file_get_contents(file, &source, NULL, NULL)) {
                g_printerr("floor: cannot read %s\n", file);
                return 2;
            }
            g_ptr_array_add(opt.scripts, world);
            g_ptr_array_add(opt.scripts, source);
        } else if (!strncmp(a, "--channel=", 10))
            g_ptr_array_add(opt.channels, (gpointer)(a + 10));
        else if (!strncmp(a, "--menu=", 7)) {
            opt.menu = a + 7;
            if (strcmp(opt.menu, "bar") && strcmp(opt.menu, "hidden") && strcmp(opt.menu, "header")) {
                g_printerr("floor: --menu is bar, hidden or header\n");
                return 2;
            }
        } else if (!strcmp(a, "--own-context"))
            opt.own_context = TRUE;
        else if (!strncmp(a, "--scheme=", 9)) {
            g_ptr_array_add(opt.schemes, (gpointer)(a + 9));
            opt.own_context = TRUE;
        } else if (a[0] == '-') {
            g_printerr("floor: unknown option %s\n", a);
            return 2;
        } else
            opt.url = a;
    }
    if (!opt.url) {
        g_printerr("usage: floor [options] URL\n");
        return 2;
    }
    if (opt.scripts->len == 0) {
        g_ptr_array_add(opt.scripts, g_strdup(""));
        g_ptr_array_add(opt.scripts, g_strdup(default_script));
    }

    if (opt.no_application) {
        gtk_init();
        opt.loop = g_main_loop_new(NULL, FALSE);
        show(NULL);
        g_main_loop_run(opt.loop);
        return 0;
    }
    if (opt.load_in_main) {
        gtk_init();
        start_load();
    }
    GtkApplication* app = gtk_application_new("app.korvane.BenchFloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    char* app_argv[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, app_argv);
    g_object_unref(app);
    return status;
}
