#include "platform/gtk/performance_settings.hpp"

#include <glib.h>

namespace korvane::platform::gtk {

// The window holds one web view and nothing else. Measured with
// bench/run-startup (time to the page's first script, PSS of the process
// tree), against the same program with GTK's and WebKit's defaults:
//
// - GTK draws with cairo. Its default GL renderer, on a machine without a
//   GPU driver (llvmpipe), holds about 85 MiB more in the app's own process
//   and spends 200-300 ms inside the first present, on the main thread that
//   also answers the web view's navigation decisions. With WebKit painting on
//   the CPU (below), GTK's only work is to copy one finished image, which
//   cairo does as well as GL. A GSK_RENDERER the user set is kept.
//
// - WebKit paints on the CPU (hardware acceleration policy "never"). With
//   GL compositing the web process holds about 140 MiB more (GL buffers and
//   the driver); layout, scrolling, CSS transforms and animations all work
//   without it. WebGL is the one thing that needs it, and the studio's pages
//   do not use it.
//
// Tried and left at WebKit's defaults, because no figure moved beyond the
// noise: the cache model (document viewer against web browser), the web
// processes' memory-pressure limit, and starting the load before GTK's
// application registers (GTK's own start-up, not the registration, is what
// comes before the first process spawn).

namespace {
constexpr const char* renderer_variable = "GSK_RENDERER";
constexpr const char* renderer = "cairo";
constexpr WebKitHardwareAccelerationPolicy acceleration_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
} // namespace

void apply_process_performance_settings()
{
    // Before gtk_init: GDK reads it when the display opens. Not overwritten.
    g_setenv(renderer_variable, renderer, FALSE);
}

void apply_web_view_performance_settings(WebKitSettings* settings)
{
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy);
}

std::vector<std::pair<std::string, std::string>> performance_settings_in_use()
{
    const char* chosen = g_getenv(renderer_variable);
    return {
        {"GSK_RENDERER", chosen ? chosen : renderer},
        {"hardware-acceleration-policy", "never"},
        {"cache model", "WebKit default (web browser)"},
        {"memory pressure", "WebKit default"},
        {"load order", "web view loads before the window is presented"},
    };
}

} // namespace korvane::platform::gtk
