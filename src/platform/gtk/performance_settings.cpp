#include "platform/gtk/performance_settings.hpp"

#include <glib.h>

namespace korvane::platform::gtk {

// The window holds one web view and nothing else. Measured with
// bench/run-startup (time to the page's first script, PSS of the process
// tree 3 s after load), against the same program with GTK's and WebKit's
// defaults, on a machine without a GPU driver (llvmpipe):
//
// - GTK draws with cairo: about 70 MiB less, nearly all in the app's own
//   process, and the first present no longer spends 200-300 ms setting up GL
//   on the main thread, which also answers the web view's navigation
//   decisions. With WebKit painting on the CPU (below), GTK's only work is to
//   copy one finished image, which cairo does as well as GL. A GSK_RENDERER
//   the user set is kept.
//
// - WebKit paints on the CPU (hardware acceleration policy "never"): about
//   125 MiB less in the web process (GL buffers and the driver's). Layout,
//   scrolling, CSS transforms and animations all work without it; WebGL is
//   the one thing that needs it, and the studio's pages do not use it.
//
// Together: half the memory of the defaults, and the time to the page's
// script a little shorter (3% on a quiet machine, more on a busy one).
// Tried and left at the defaults, because no figure moved beyond the noise:
// the cache model (document viewer against web browser), the web processes'
// memory-pressure limit, and starting the load before the application
// registers (GTK's own start-up, not the registration, comes before the
// first process spawn). GDK_DEBUG=gl-disable saves some 12 MiB more, but it
// is a debugging switch and WebKit then sets up GL itself, so no time is won.

namespace {
constexpr const char* renderer_variable = "GSK_RENDERER";
constexpr const char* renderer = "cairo";
}  // namespace

void apply_process_performance_settings()
{
    // Before gtk_init: GDK reads it when the display opens. Not overwritten.
    g_setenv(renderer_variable, renderer, FALSE);
}

std::vector<std::string> process_settings_to_withhold()
{
    // Ours only while the user has not chosen a renderer.
    if (g_getenv(renderer_variable) == nullptr) return {renderer_variable};
    return {};
}

std::vector<std::pair<std::string, std::string>> performance_settings_in_use()
{
    const char* chosen = g_getenv(renderer_variable);
    return {
        {renderer_variable, chosen ? chosen : renderer},
        {"hardware-acceleration-policy", "never"},
        {"cache model", "WebKit default (web browser)"},
        {"memory pressure", "WebKit default"},
        {"load order", "window presented first; WebKit loaded, web view made and its load started right after"},
    };
}

}  // namespace korvane::platform::gtk
