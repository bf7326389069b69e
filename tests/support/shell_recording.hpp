#pragma once

// A recording system opener and the shared recording window shell, for the
// shell's unit tests.

#include "platform/platform.hpp"
#include "recording_platform.hpp"
#include "shell/system_opener.hpp"

#include <string>
#include <vector>

namespace korvane::shell::testing {

class RecordingOpener final : public SystemOpener {
public:
    Result<void> open(const url::Url& target) override
    {
        opened.push_back(target.href());
        if (failure) return fail(*failure);
        return {};
    }
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

// The window shell: the shared recording backend.
using RecordingApp = platform::recording::RecordingApp;
using RecordingWindow = platform::recording::RecordingWindow;

}  // namespace korvane::shell::testing
