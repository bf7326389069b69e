#pragma once

// The update client as the window shell registers it: its settings are read
// and checked while the application is built, so a feed address that is not
// https stops start-up before any window exists.

#include "platform/platform.hpp"
#include "update/settings.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace korvane::update {

class UpdateClientFacility final : public platform::Facility {
public:
    explicit UpdateClientFacility(std::optional<nlohmann::json> settings);
    std::string_view name() const override { return "updater"; }
    Result<Outcome> initialise(platform::App& app) override;

    // The checked settings (empty before initialise has succeeded); the update
    // task builds its client from them.
    const std::optional<UpdateSettings>& settings() const { return m_checked; }

private:
    std::optional<nlohmann::json> m_settings;
    std::optional<UpdateSettings> m_checked;
};

}  // namespace korvane::update
