#include "shell/main_window.hpp"

#include "shell/page_object.hpp"

namespace korvane::shell {

platform::WindowSettings main_window_settings(url::Url first_page, std::string_view version, NavigationScope scope,
                                              std::shared_ptr<SystemOpener> opener)
{
    platform::WindowSettings settings;
    settings.label = std::string(main_window_label);
    settings.title = main_window_title;
    settings.content = std::move(first_page);
    settings.document_start_script = page_object_script(version);
    settings.width = main_window_width;
    settings.height = main_window_height;
    settings.min_width = main_window_min_width;
    settings.min_height = main_window_min_height;
    settings.navigation_rule = navigation_rule(std::move(scope), opener);
    settings.new_window_rule = new_window_rule(std::move(opener));
    return settings;
}

}  // namespace korvane::shell
