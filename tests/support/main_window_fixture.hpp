#pragma once

// The recording window shell with a minimized main window (or none), so that
// a test sees what bringing the window back reaches the toolkit with.

#include "config/main_window_label.hpp"
#include "recording_platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane::test_support {

struct WithMainWindow {
    explicit WithMainWindow(bool main = true)
    {
        if (!main) return;
        platform::WindowSettings settings;
        settings.label = std::string(config::main_window_label);
        settings.content = url::parse("https://studio.example/app/").value();
        settings.width = 800;
        settings.height = 600;
        auto created = app.create_window(std::move(settings));
        EXPECT_TRUE(created);
        app.window(config::main_window_label)->minimized = true;
    }
    // The calls after the window's creation.
    std::vector<std::string> calls() const
    {
        auto all = app.calls();
        if (!all.empty() && all.front() == "create main") all.erase(all.begin());
        return all;
    }
    platform::recording::RecordingApp app;
};

}  // namespace korvane::test_support
