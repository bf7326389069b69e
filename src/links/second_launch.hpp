#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace korvane::links {

// A second copy handed over its command line: bring the main window back
// (restore if minimized, then focus; errors ignored). Called on the
// single-instance listener's thread, so the window work is dispatched to the
// main thread. The arguments and the directory are not read.
void on_second_launch(platform::App& app, const std::vector<std::string>& arguments,
                      const std::string& working_directory);

}  // namespace korvane::links
