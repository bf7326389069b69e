/*
 * Turns the body of a feed answer into a Manifest. The body goes through read_json first, which
 * also reports repeated keys; read_manifest then checks the root object, reads version, notes and
 * date, and ends with the archives, either per platform or as one flat entry. The first failure
 * ends the reading, so the order of the checks decides which error is reported. The helpers look
 * into the parsed document without copying it, which is why the document is moved into the
 * manifest last.
 */
#include "update/manifest.hpp"

#include "text/log_line.hpp"
#include "update/json_document.hpp"
#include "update/messages.hpp"
#include "update/version_rule.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvane::update {
namespace {

using nlohmann::json;

constexpr std::string_view key_version = "version";
// Accepted in place of "version"; a problem with its value is still reported under "version".
constexpr std::string_view key_version_alias = "name";
constexpr std::string_view key_notes = "notes";
constexpr std::string_view key_pub_date = "pub_date";
constexpr std::string_view key_platforms = "platforms";
constexpr std::string_view key_url = "url";
constexpr std::string_view key_signature = "signature";

std::unexpected<Error> invalid_type(std::string_view key, std::string_view expected)
{
    return fail(fmt::format(messages::invalid_type, key, expected));
}

std::unexpected<Error> invalid_value(std::string_view key, std::string_view reason)
{
    return fail(fmt::format(messages::invalid_value, key, reason));
}

std::unexpected<Error> missing_field(std::string_view key)
{
    return fail(fmt::format(messages::missing_field, key));
}

// A member that may be absent; null counts as absent.
const json* member(const json& object, std::string_view key)
{
    // Both callers' objects have passed is_object() before they get here.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The outer Result carries a wrong type, the inner optional an absent or null member. An empty
// string counts as present.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view key)
{
    const json* value = member(object, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return invalid_type(key, "a string");
    return std::optional<std::string>(value->get<std::string>());
}

Result<url::Url> read_url(const json& value)
{
    if (!value.is_string()) return invalid_type(key_url, "a string");
    // get_ref throws on a value that is not a string, so the type check has to come first.
    auto parsed = url::parse(value.get_ref<const std::string&>());
    if (!parsed) return invalid_value(key_url, parsed.error().description);
    return std::move(*parsed);
}

// The flat manifest and a platform's object hold the same two fields; each
// form words a missing one its own way.
enum class EntryForm { flat, per_platform };

// A missing url reads "missing field `url`" inside a platform entry, but gives the full
// url_not_set sentence in the flat form.
std::unexpected<Error> entry_field_missing(EntryForm form, std::string_view key)
{
    if (form == EntryForm::per_platform) return missing_field(key);
    return fail(std::string(key == key_url ? messages::url_not_set : messages::signature_not_set));
}

Result<ArchiveEntry> read_archive_entry(const json& object, EntryForm form)
{
    const json* url_value = member(object, key_url);
    if (!url_value) return entry_field_missing(form, key_url);
    KORVANE_TRY_ASSIGN(url, read_url(*url_value));
    KORVANE_TRY_ASSIGN(signature, optional_string(object, key_signature));
    // Refuses an absent or null signature; an empty string passes here.
    if (!*signature) return entry_field_missing(form, key_signature);
    return ArchiveEntry{std::move(*url), std::move(**signature)};
}

Result<ArchiveEntry> read_platform_entry(const json& entry)
{
    if (!entry.is_object()) return invalid_type(key_platforms, "an object of objects with `url` and `signature`");
    return read_archive_entry(entry, EntryForm::per_platform);
}

// The path leads to the object that holds the repeated key: {"platforms", "x"} counts, while
// {"platforms", "x", "y"} and {"other"} do not, so repeats there are tolerated.
bool is_manifest_object(const std::vector<std::string>& path)
{
    // The manifest, its "platforms" object and each platform entry.
    return path.empty() || (path[0] == key_platforms && path.size() <= 2);
}

}  // namespace

Result<config::SemVer> parse_announced_version(std::string_view text)
{
    auto version = config::parse_semver(without_leading_v(text));
    if (!version) return invalid_value(key_version, version.error().description);
    return version;
}

Result<Manifest> read_manifest(std::string_view body)
{
    KORVANE_TRY_ASSIGN(document, read_json(body));
    const json& root = document->value;
    if (!root.is_object()) return fail(std::string(messages::manifest_not_object));

    // Duplicates are in document order, so the earliest one that matters is reported.
    const auto duplicate = std::find_if(document->duplicates.begin(), document->duplicates.end(),
                                        [](const DuplicateKey& d) { return is_manifest_object(d.object_path); });
    if (duplicate != document->duplicates.end()) {
        // A repeated "name" at the root is reported as "version". Other keys are the feed's own
        // text and go through line_for_log.
        const bool is_version = duplicate->object_path.empty() && duplicate->key == key_version_alias;
        return fail(fmt::format(messages::duplicate_field,
                                is_version ? std::string(key_version) : text::line_for_log(duplicate->key)));
    }
    // "name" is another spelling of "version"; both at once is a key given twice.
    if (root.contains(key_version) && root.contains(key_version_alias))
        return fail(fmt::format(messages::duplicate_field, key_version));

    Manifest manifest;
    // Looked up without member(), so null is not taken as absent: {"version": null} is an invalid
    // type, not a missing field.
    const auto version_it = root.contains(key_version) ? root.find(key_version) : root.find(key_version_alias);
    if (version_it == root.end()) return missing_field(key_version);
    if (!version_it->is_string()) return invalid_type(key_version, "a string");
    KORVANE_TRY_ASSIGN(version, parse_announced_version(version_it->get_ref<const std::string&>()));
    manifest.version = std::move(*version);

    KORVANE_TRY_ASSIGN(notes, optional_string(root, key_notes));
    manifest.notes = std::move(*notes);

    KORVANE_TRY_ASSIGN(pub_date, optional_string(root, key_pub_date));
    if (*pub_date) {
        auto parsed = parse_rfc3339(**pub_date);
        if (!parsed) return invalid_value(key_pub_date, parsed.error().description);
        manifest.pub_date = *parsed;
    }

    // A "platforms" object takes precedence over a root "url" and "signature", which are then not
    // read. With null, the flat form applies.
    if (const json* platforms = member(root, key_platforms)) {
        if (!platforms->is_object()) return invalid_type(key_platforms, "an object");
        PlatformEntries entries;
        for (const auto& [key, value] : platforms->items()) {
            // One bad entry fails the whole manifest, whichever platform it is for.
            KORVANE_TRY_ASSIGN(entry, read_platform_entry(value));
            entries.emplace(key, std::move(*entry));
        }
        manifest.archives = std::move(entries);
    } else {
        KORVANE_TRY_ASSIGN(entry, read_archive_entry(root, EntryForm::flat));
        manifest.archives = std::move(*entry);
    }
    // root, version_it and platforms refer into this value, so nothing may read through them after
    // the move.
    manifest.raw = std::move(document->value);
    return manifest;
}

}  // namespace korvane::update
