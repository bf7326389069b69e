// korvane-desktop: the studio in its own window.
//
// Start-up, in order: the studio address, the start address, the facilities
// in their fixed order, the setup step, the application built from the
// compiled-in configuration, the main loop.

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "links/facilities.hpp"
#include "links/launch_arguments.hpp"
#include "links/single_instance.hpp"
#include "platform/platform.hpp"
#include "shell/app_menu.hpp"
#include "shell/setup.hpp"
#include "shell/studio_address.hpp"
#include "shell/system_opener.hpp"
#include "startup_trace.hpp"
#include "update/bundle_location.hpp"
#include "update/facility.hpp"
#include "update/update_module.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    using namespace korvane;
    startup_trace::mark("main");
    links::adopt_launch_arguments(argc, argv);  // started by the launcher: its command line
    // Read before an update can exchange the bundle: afterwards the process's
    // own path names the old one. Unreadable: the relaunch tries the bundle.
    const auto original_executable = update::current_executable();

    // 1. The studio address; silent fallback to the built-in one.
    url::Url studio = shell::resolve_studio_url_from_environment();

    // 2. The start address from the first argument; ignored silently unless
    //    it is on the studio's origin.
    url::Url start_address = shell::choose_start_address(studio, shell::first_argument(argc, argv));

    // 3. The compiled-in configuration, which the window shell is built from.
    auto context = config::build_app_context();
    if (!context) return config::report_start_failure(context.error(), stderr);

    platform::AppBuilder builder;

    // 4. Facilities, initialised in exactly this order (each joins the list
    //    in its place; none is reordered):
    //    4.1 the single-instance guard (acts first: a second copy hands off
    //        and exits with status 0 here, before any window exists)
    //    4.2 the link receiver for the custom scheme
    const std::vector<std::string> arguments(argv, argv + argc);
    auto schemes = links::deep_link_schemes(context->plugin_settings(config::facility_names::deep_link));
    if (!schemes) return config::report_start_failure(schemes.error(), stderr);
    builder.register_facility(
        std::make_unique<links::SingleInstanceFacility>(links::InstancePlace{context->config.identity.identifier},
                                                        arguments, links::current_working_directory(), *schemes));
    builder.register_facility(std::make_unique<links::LinkReceiverFacility>(arguments, *schemes));
    //    4.3 the update client (its settings are checked here: a feed that
    //        is not https stops start-up with status 101). A copy that a
    //        package manager updates has none, nor the update task below.
    const update::UpdateClientFacility* update_client = nullptr;  // owned by the application
    if constexpr (build::self_update) {
        auto updater =
            std::make_unique<update::UpdateClientFacility>(context->plugin_settings(config::facility_names::updater));
        update_client = updater.get();
        builder.register_facility(std::move(updater));
    }
    //    (Message dialogs need no facility: they are an operation of the
    //    application handle.)

    // 5. The setup step, taking the studio and start addresses with it.
    //    The opener starts the browser without the variables the window
    //    layer sets for itself, off the main thread.
    const std::vector<std::string> withheld = platform::environment_set_for_the_window_layer();
    std::shared_ptr<shell::SystemOpener> opener =
        std::make_shared<shell::BackgroundOpener>(shell::system_opener(withheld));
    //    Before it, the local content under the app origin (schemes are
    //    registered before any window exists).
    builder.add_setup_step(
        shell::local_content_step(std::make_shared<const config::AssetTable>(std::move(context->assets))));
    builder.add_setup_step(shell::setup_step(shell::SetupCapture{std::move(studio), std::move(start_address)},
                                             shell::SetupContext{.version = context->package.version.text(),
                                                                 .checkout_host = build::checkout_host,
                                                                 .opener = std::move(opener),
                                                                 .grants = context->grants,
                                                                 .permission_catalog = context->permission_catalog}));
    //    After it, the menu bar.
    builder.add_setup_step(
        shell::app_menu_step(context->config.identity.product_name, context->package.version.text()));
    //    Then the update task, once the main window exists, started right
    //    after its first page has loaded, from the update module loaded
    //    then. Test copies of the app are built with a CA of their own and a
    //    stand-in administrator prompt; the product trusts the system's
    //    roots and runs pkexec.
    if constexpr (build::self_update) {
        update::ClientOptions client_options;
        if (const std::string_view ca_file = build::update_ca_file; !ca_file.empty()) client_options.ca_file = ca_file;
        builder.add_setup_step(update::update_task_step_after_first_page(update::UpdateTaskSetup{
            .facility = update_client,
            .current_version = context->package.version,
            .app_identifier = context->config.identity.identifier,
            .client_options = std::move(client_options),
            .pkexec = build::update_pkexec,
            .original_executable = original_executable.value_or(std::filesystem::path()),
            .command_line = arguments,
            .withheld_environment = withheld,
        }));
    }

    // 6. Build: the facilities initialise, in registration order.
    auto application = std::move(builder).build(
        platform::AppDescription{context->config.identity.identifier, context->config.identity.product_name});
    if (!application) return config::report_start_failure(application.error(), stderr);

    // 7. The main loop. The setup step runs when it is ready; its failure
    //    comes back as "Failed to setup app: ...".
    auto status = (*application)->run();
    if (!status) std::exit(config::report_start_failure(status.error(), stderr));

    // The application handle is not destroyed: detached workers may hold it
    // until the process is gone.
    std::exit(*status);
}
