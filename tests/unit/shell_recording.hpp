/*
 * Keeps opened addresses, loaded addresses, windows and link handlers in public members, so a test
 * can run shell code and then read back what it asked for. Windows are filed by label in the app's
 * map, and lookups return pointers into it. Failure texts, set before the call, make opening or
 * window creation return an error. Dispatched work runs inside the dispatch call itself.
 */
#pragma once

// Recording stand-ins for the system opener and the window shell, for the
// shell's unit tests.

#include "platform/shell.hpp"
#include "shell/system_opener.hpp"

#include <map>
#include <string>
#include <vector>

namespace korvane::shell::testing {

class RecordingOpener final : public SystemOpener {
public:
    Result<void> open(const url::Url& target) override
    {
        // Recorded before the failure check, so a failed open still shows up as an attempt.
        opened.push_back(target.href());
        if (failure) return fail(*failure);
        return {};
    }
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

class RecordingWindow final : public platform::Window {
public:
    explicit RecordingWindow(platform::WindowSettings s) : settings(std::move(s)) {}
    const std::string& label() const override { return settings.label; }
    Result<void> load_url(const url::Url& target) override
    {
        loads.push_back(target.href());
        return {};
    }
    Result<void> restore() override { return {}; }
    Result<void> show() override { return {}; }
    Result<void> focus() override { return {}; }

    platform::WindowSettings settings;
    std::vector<std::string> loads;
};

class RecordingApp final : public platform::App {
public:
    platform::Window* find_window(std::string_view label) override
    {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : &it->second;
    }
    Result<platform::Window*> create_window(platform::WindowSettings settings) override
    {
        // Checked before the map is touched, so a failed creation leaves no window behind.
        if (creation_failure) return fail(*creation_failure);
        // Copied first because the settings are moved from in the next step, while the key and the
        // error text still need the label.
        const std::string label = settings.label;
        auto [it, inserted] = windows.try_emplace(label, std::move(settings));
        if (!inserted) return fail("a window with this label exists: " + label);
        // Map elements don't move when others are added, so this pointer stays valid until its
        // window is erased.
        return &it->second;
    }
    void dispatch(std::function<void()> work) override { work(); }
    Result<std::optional<platform::LinkDelivery>> current_links() override { return links; }
    void on_links(std::function<void(const platform::LinkDelivery&)> handler) override
    {
        link_handlers.push_back(std::move(handler));
    }
    void post_links(platform::LinkDelivery delivery) override { links = std::move(delivery); }

    std::map<std::string, RecordingWindow> windows;
    std::optional<std::string> creation_failure;
    std::optional<platform::LinkDelivery> links;
    std::vector<std::function<void(const platform::LinkDelivery&)>> link_handlers;
};

}  // namespace korvane::shell::testing
