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

    auto bridge = make_bridge_context(context.grants, context.permission_catalog, std::string(main_window_label),
                                      std::string(main_window_label));
    KORVANE_TRY_ASSIGN(window,
                       app.create_window(main_window_settings(std::move(first_page), context.version, std::move(scope),
                                                              context.opener, std::move(bridge))));

    // Deliveries that arrive from now on; the handler keeps its own copy of
    // the studio address. The application handle outlives every handler.
    app.on_links([&app, studio = capture.studio](const platform::LinkDelivery& delivery) {
        handle_opened_links(app, studio, delivery);
    });

    // A saved download's notification opens the file, or its folder, with
    // the system's opener.
    if (context.opener)
        app.set_file_opener([opener = context.opener](const url::Url& target) { open_in_browser(target, *opener); });
    return {};
}

void handle_opened_links(platform::App& app, const url::Url& studio, const platform::LinkDelivery& delivery)
{
    platform::Window* window = app.find_window(main_window_label);
    if (window == nullptr) return;
    if (auto address = links::first_routed_link(delivery, studio)) (void)window->load_url(*address);
    // Each step runs whatever the previous one reported.
    (void)window->restore();
    (void)window->show();
    (void)window->focus();
}

Result<void> register_local_content(platform::App& app, std::shared_ptr<const config::AssetTable> assets)
{
    return app.register_scheme(std::string(config::local_content_scheme), [assets = std::move(assets)](
                                                                              const platform::SchemeRequest& request) {
        // The requesting web view's page names the origin that may read
        // the answer: the app origin for the local page itself (its
        // scheme is not one the URL Standard gives a tuple origin), and
        // the app origin too when the web view reports no page.
        const bool local = !request.page_url || request.page_url->scheme() == config::local_content_scheme;
        const std::string origin = local ? std::string(config::app_origin) : request.page_url->origin().serialize();
        auto answer = config::serve_local_content(*assets, request.url.href(), origin);
        return platform::SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
    });
}

platform::SetupStep local_content_step(std::shared_ptr<const config::AssetTable> assets)
{
    return [assets = std::move(assets)](platform::App& app) mutable {
        return register_local_content(app, std::move(assets));
    };
}

platform::SetupStep setup_step(SetupCapture capture, SetupContext context)
{
    return [capture = std::move(capture), context = std::move(context)](platform::App& app) mutable {
        return run_setup_step(app, std::move(capture), context);
    };
}

}  // namespace korvane::shell
