/* The window floor of the start-up benchmark: the least a GTK 4 program does
 * to put a 1440x900 window on screen. It links GTK only, no WebKit; what the
 * app spends beyond this before its window appears is its own.
 *
 *   window_floor [--renderer=NAME]
 *     --renderer=NAME   set GSK_RENDERER before GTK starts (the app's setting)
 */
#include <gtk/gtk.h>
#include <string.h>

static void activate(GtkApplication* app, gpointer data)
{
    (void)data;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strncmp(argv[i], "--renderer=", 11))
            g_setenv("GSK_RENDERER", argv[i] + 11, TRUE);
        else {
            g_printerr("usage: window_floor [--renderer=NAME]\n");
            return 2;
        }
    }
    GtkApplication* app = gtk_application_new("app.korvane.BenchWindowFloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    char* app_argv[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, app_argv);
    g_object_unref(app);
    return status;
}
