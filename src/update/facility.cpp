/*
 * Checks the stored settings when initialised, passing JSON null if there are none, and keeps the
 * result only when parse_update_settings succeeds.
 */
#include "update/facility.hpp"

#include <utility>

namespace korvane::update {

UpdateClientFacility::UpdateClientFacility(std::optional<nlohmann::json> settings) : m_settings(std::move(settings))
{}

Result<platform::Facility::Outcome> UpdateClientFacility::initialise(platform::App&)
{
    KORVANE_TRY_ASSIGN(checked, parse_update_settings(m_settings.value_or(nlohmann::json())));
    m_checked = std::move(*checked);
    return Outcome::carry_on;
}

}  // namespace korvane::update
