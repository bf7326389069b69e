#pragma once

// The window-shell interface: what the program's own rules need of a desktop
// window layer. The neutral side (these headers and their .cpp files) holds
// every rule; the GTK 4 + WebKitGTK 6.0 backend in gtk/ implements the hooks;
// a Cocoa/WKWebView one would sit beside it. Nothing here names a toolkit.
//
//   app_builder.hpp   facilities, setup steps, the builder, the built application
//   app.hpp           the application handle: windows, dispatch, links, schemes,
//                     dialogs, menu, restart
//   window.hpp        window settings and window operations
//   page_channel.hpp  page-to-host message channels with replies
//   scheme.hpp        custom URL scheme requests and responses
//   dialog.hpp        native message dialogs
//   menu.hpp          the application menu model
//   find_bar.hpp      the keys and texts of the search bar over a page

#include "platform/app.hpp"
#include "platform/app_builder.hpp"
#include "platform/dialog.hpp"
#include "platform/find_bar.hpp"
#include "platform/menu.hpp"
#include "platform/page_channel.hpp"
#include "platform/scheme.hpp"
#include "platform/window.hpp"
