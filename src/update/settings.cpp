/*
 * Turns the updater's JSON value into UpdateSettings and stops at the first problem. The switches
 * are read first, then the key, then the endpoints, and the rule that joins a switch with the
 * endpoints is checked last. The switch reader returns a bare reason, which its caller wraps so
 * that each failure is reported as one of the updater's settings.
 */
#include "update/settings.hpp"

#include "config/plugin_settings.hpp"
#include "update/messages.hpp"

#include <fmt/format.h>

namespace korvane::update {
namespace {

using nlohmann::json;

std::unexpected<Error> settings_error(std::string_view reason)
{
    return std::unexpected(config::plugin_settings_error(config::facility_names::updater, reason));
}

// One switch under its two spellings; giving both is a key given twice.
Result<bool> read_switch(const json& object, std::string_view camel, std::string_view kebab)
{
    const auto a = object.find(camel);
    const auto b = object.find(kebab);
    // Presence alone counts here, so two spellings clash even when one of them is null. Messages
    // name the camel-case spelling whichever was given.
    if (a != object.end() && b != object.end()) return fail(fmt::format(messages::duplicate_field, camel));
    const auto it = a != object.end() ? a : b;
    // If neither key is there, `it` is b's end iterator, so one test covers both spellings. Absent
    // and null both mean false.
    if (it == object.end() || it->is_null()) return false;
    if (!it->is_boolean()) return fail(fmt::format(messages::invalid_type, camel, "a boolean"));
    return it->get<bool>();
}

}  // namespace

Result<UpdateSettings> parse_update_settings(const json& updater)
{
    // `find` on a value that is not an object returns end(), so without this check a wrong type
    // would be reported as a missing pubkey.
    if (!updater.is_object()) return settings_error("expected an object");
    UpdateSettings settings;

    const auto require = read_switch(updater, "requireSignedVersion", "require-signed-version");
    // `!require` means the read failed; a switch that is off is a successful result holding false.
    if (!require) return settings_error(require.error().description);
    settings.require_signed_version = *require ? RequireSignedVersion::yes : RequireSignedVersion::no;

    const auto downgrades = read_switch(updater, "allowDowngrades", "allow-downgrades");
    if (!downgrades) return settings_error(downgrades.error().description);
    settings.allow_downgrades = *downgrades ? AllowDowngrades::yes : AllowDowngrades::no;

    const auto insecure =
        read_switch(updater, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol");
    if (!insecure) return settings_error(insecure.error().description);
    settings.insecure_transport = *insecure ? InsecureTransport::allowed : InsecureTransport::forbidden;

    const auto pubkey = updater.find("pubkey");
    if (pubkey == updater.end()) return settings_error(fmt::format(messages::missing_field, "pubkey"));
    // Unlike the switches, a null here is an error, as the key has no default. Only the JSON type
    // is checked; the text is stored as given.
    if (!pubkey->is_string()) return settings_error(fmt::format(messages::invalid_type, "pubkey", "a string"));
    settings.pubkey = pubkey->get<std::string>();

    // Absent or null leaves the list empty, which is accepted. Otherwise one bad entry fails the
    // whole list.
    if (const auto endpoints = updater.find("endpoints"); endpoints != updater.end() && !endpoints->is_null()) {
        if (!endpoints->is_array())
            return settings_error(fmt::format(messages::invalid_type, "endpoints", "an array of URL strings"));
        for (const json& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return settings_error(fmt::format(messages::invalid_type, "endpoints", "an array of URL strings"));
            auto parsed = url::parse(endpoint.get_ref<const std::string&>());
            if (!parsed)
                return settings_error(fmt::format(messages::invalid_value, "endpoints", parsed.error().description));
            settings.endpoints.push_back(std::move(*parsed));
        }
    }

    if (settings.insecure_transport == InsecureTransport::forbidden) {
        for (const url::Url& endpoint : settings.endpoints)
            if (endpoint.scheme() != "https") return settings_error(messages::insecure_endpoint);
    }
    return settings;
}

}  // namespace korvane::update
