#pragma once

// The setup step: runs once on the main thread when the main loop is ready,
// chooses the first page and creates the main window.

#include "config/assets.hpp"
#include "config/grants.hpp"
#include "platform/platform.hpp"
#include "shell/system_opener.hpp"
#include "url/url.hpp"

#include <memory>
#include <string>

namespace korvane::shell {

// Moved in from start-up and consumed when the step runs.
struct SetupCapture {
    url::Url studio;
    url::Url start_address;
};

// The build-time values and system services the step hands on.
struct SetupContext {
    std::string version;        // semantic-version text, published to the page
    std::string checkout_host;  // stays inside the window with the studio
    std::shared_ptr<SystemOpener> opener;
    // The page permission data the bridge decides by (nothing granted).
    config::ResolvedGrants grants = {};
    config::PermissionCatalog permission_catalog = {};
};

// The first page: the callback address of the first launch link that routes
// (the link receiver's current delivery), else the start address.
url::Url choose_first_page(platform::App& app, const SetupCapture& capture);

// Runs the setup step; the error is the main window's creation failure.
Result<void> run_setup_step(platform::App& app, SetupCapture capture, const SetupContext& context);

// One link delivery while running (main thread): load the first link that
// routes in the main window, then restore, show and focus it, whatever routed.
// Every window error is ignored. The setup step subscribes it.
void handle_opened_links(platform::App& app, const url::Url& studio, const platform::LinkDelivery& delivery);

// The step as the application builder takes it.
platform::SetupStep setup_step(SetupCapture capture, SetupContext context);

// A step before the main window: the local content served under the
// local-content scheme (app origin korvane-app://localhost) to every web view.
Result<void> register_local_content(platform::App& app, std::shared_ptr<const config::AssetTable> assets);
platform::SetupStep local_content_step(std::shared_ptr<const config::AssetTable> assets);

}  // namespace korvane::shell
