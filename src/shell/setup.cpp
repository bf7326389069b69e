#include "shell/setup.hpp"

#include "links/sign_in_link.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation.hpp"

namespace korvane::shell {

url::Url choose_first_page(platform::App& app, const SetupCapture& capture)
{
    // The first launch link that routes to a callback address wins over the
    // start address.
    if (auto callback = links::choose_first_page(app.current_links(), capture.studio)) return std::move(*callback);
    return capture.start_address;
}

Result<void> run_setup_step(platform::App& app, SetupCapture capture, const SetupContext& context)
{
    // The navigation rule keeps its own copy of the studio address.
    NavigationScope scope{capture.studio, context.checkout_host};

    url::Url first_page = choose_first_page(app, capture);

    KORVANE_TRY_ASSIGN(window, app.create_window(main_window_settings(std::move(first_page), context.version,
                                                                      std::move(scope), context.opener)));

    // Deliveries that arrive from now on; the handler keeps its own copy of
    // the studio address. The application handle outlives every handler.
    app.on_links([&app, studio = capture.studio](const platform::LinkDelivery& delivery) {
        links::handle_opened_links(app, studio, delivery);
    });

    // Further steps plug in here, in this order, once they exist: the update
    // task on the background runtime.
    return {};
}

platform::SetupStep setup_step(SetupCapture capture, SetupContext context)
{
    return [capture = std::move(capture), context = std::move(context)](platform::App& app) mutable {
        return run_setup_step(app, std::move(capture), context);
    };
}

}  // namespace korvane::shell
