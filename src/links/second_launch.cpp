/*
 * Brings the main window back by queueing one task on the application.
 */
#include "links/second_launch.hpp"

#include "shell/main_window_label.hpp"

namespace korvane::links {

void on_second_launch(platform::App& app, const std::vector<std::string>& /*arguments*/,
                      const std::string& /*working_directory*/)
{
    platform::App* shared = &app;
    // The lookup happens inside the task, so a window gone by then yields null.
    shared->dispatch([shared] {
        platform::Window* window = shared->find_window(shell::main_window_label);
        if (window == nullptr) return;
        (void)window->restore();
        (void)window->focus();
    });
}

}  // namespace korvane::links
