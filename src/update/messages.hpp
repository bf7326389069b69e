/*
 * Holds the update client's wording as compile-time string views: some are finished texts, others
 * are fmt patterns with numbered placeholders. Callers fill a pattern where the error arises, and
 * a filled text can become the argument of another, as json_nul_byte does inside json_error. The
 * placeholder numbers are therefore a contract with the callers' argument order. Being constexpr
 * lets fmt check a pattern against its arguments during compilation, but two swapped string
 * arguments would still compile. Finished texts are copied out as they stand, so a doubled brace
 * in one would be shown doubled.
 */
#pragma once

// Every text of the update client that reaches a user, a feed server or a
// test, in one place.

#include <string_view>

namespace korvane::update::messages {

// ---- settings ------------------------------------------------------------
inline constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// ---- building the client -------------------------------------------------
inline constexpr std::string_view no_endpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view no_extract_path = "Failed to determine updater package extract path.";

// ---- requests ------------------------------------------------------------
inline constexpr std::string_view user_agent_product = "korvane-desktop-updater";
inline constexpr std::string_view accept_manifest = "application/json";
// The generic media type for raw bytes; it names no archive or compression format.
inline constexpr std::string_view accept_archive = "application/octet-stream";
// Has no placeholder, so neither the endpoint nor the cause can be put into it.
inline constexpr std::string_view no_valid_release = "Could not fetch a valid release JSON from the remote";
// {0}: the list of tried platform keys, as ["a", "b"].
inline constexpr std::string_view no_fallback_platform =
    "None of the fallback platforms `{0}` were found in the response `platforms` object";
// Inside backquotes: {0} the status code, {1} its reason phrase.
inline constexpr std::string_view download_status = "`Download request failed with status: {0} {1}`";
// The angle brackets are part of the text, not a placeholder.
inline constexpr std::string_view unknown_status = "<unknown status code>";
// {0}: how many bytes had arrived.
inline constexpr std::string_view archive_out_of_memory =
    "not enough memory to hold the update archive (after {0} bytes)";
// {0}: the archive's URL, {1}: the limit in bytes.
inline constexpr std::string_view archive_too_large =
    "the update archive from {0} is larger than {1} bytes, or than its announced length";
// {0}: the request URL, {1}: the limit in MiB.
inline constexpr std::string_view manifest_too_large = "the update manifest from {0} is larger than {1} MiB";

// ---- HTTP ----------------------------------------------------------------
// {0}: the request URL, {1}: the HTTP client's description.
inline constexpr std::string_view transport_error = "request to {0} failed: {1}";
// {0}: the reason. No URL here, since this concerns the client itself and not one request.
inline constexpr std::string_view http_client_error = "could not create the HTTP client: {0}";

// ---- manifest ------------------------------------------------------------
inline constexpr std::string_view duplicate_field = "duplicate field `{0}`";
// {0}: the JSON key. Used for the version in both manifest forms, but for url and signature only
// inside a platform entry.
inline constexpr std::string_view missing_field = "missing field `{0}`";
// {0}: the JSON key, {1}: a noun phrase with its article, as in "invalid type for `notes`:
// expected a string".
inline constexpr std::string_view invalid_type = "invalid type for `{0}`: expected {1}";
// {0}: the JSON key, {1}: the description given by the parser of that value, such as the version
// or date parser.
inline constexpr std::string_view invalid_value = "invalid value for `{0}`: {1}";
// For text that is valid JSON but has another type at its root: `[]` ends here, not in json_error.
inline constexpr std::string_view manifest_not_object = "invalid type: the update manifest must be a JSON object";
// For the flat form; a platform entry without a url gets missing_field instead.
inline constexpr std::string_view url_not_set = "the `url` field was not set on the updater response";
// The url is read first, so an answer lacking both fields reports url_not_set and not this.
inline constexpr std::string_view signature_not_set = "the `signature` field was not set on the updater response";
// {0}: the parser's reason, or one of the two texts below.
inline constexpr std::string_view json_error = "the update manifest is not valid JSON: {0}";
// {0}: the byte position, counted from zero. read_json looks for this before parsing starts.
inline constexpr std::string_view json_nul_byte = "NUL byte at offset {0}";
// {0}: max_json_depth. With a limit of 64, opening the 65th nested object or array produces this.
inline constexpr std::string_view json_too_deep = "nesting deeper than {0} levels";

// ---- Base64 --------------------------------------------------------------
inline constexpr std::string_view base64_invalid_symbol = "Invalid symbol {0}, offset {1}.";
// {0}: the length that was refused.
inline constexpr std::string_view base64_invalid_length = "Invalid input length: {0}";
// {0}: the symbol, {1}: its offset, the same order as in base64_invalid_symbol.
inline constexpr std::string_view base64_invalid_last_symbol = "Invalid last symbol {0}, offset {1}.";
inline constexpr std::string_view base64_invalid_padding = "Invalid padding";
// decode_text returns this when the Base64 decoding succeeded but the resulting bytes are not
// UTF-8; a Base64 error keeps its own text.
inline constexpr std::string_view not_utf8 =
    "The signature text could not be decoded: it must be valid Base64 of the complete contents of the "
    "signature file that the release tooling produced, given as a string.";

// ---- minisign ------------------------------------------------------------
inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view verification_failed = "The signature verification failed";
// parse_public_key returns this for a key line that carries the prehashed tag, a known tag in the
// wrong place.
inline constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view unexpected_key_id =
    "The signature was created with a different key than the one provided";
// For an algorithm tag that is neither of the two known ones, in a key or in a signature.
inline constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

// ---- signed version ------------------------------------------------------
// {0}: the version in the trusted comment, {1}: the announced version.
inline constexpr std::string_view signed_version_mismatch =
    "The update was signed for version {0} but the update endpoint announced version {1}. The endpoint "
    "response may have been tampered with to force installing a different release.";
// The setting's name stands in this text twice, so renaming the setting means changing both
// places.
inline constexpr std::string_view signed_version_missing =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// ---- install -------------------------------------------------------------
inline constexpr std::string_view not_same_mount = "temp directory is not on the same mount point as the app";
// A rename cannot cross file systems, so the mount point decides whether a directory can be moved
// in one step.
inline constexpr std::string_view move_failed = "Failed to move the new app into place";
// {0}: the prompt's program, {1}: the system's reason.
inline constexpr std::string_view prompt_not_started =
    "Failed to move the new app into place: the administrator prompt {0} could not be started ({1})";
// Unlike prompt_not_started, this is about the authorization being refused or unobtainable, not
// about a program that failed to start.
inline constexpr std::string_view prompt_not_authorized =
    "Failed to move the new app into place: no administrator authorization could be had (no authentication "
    "agent, or the system refused)";
// {0}: where the previous bundle now is.
inline constexpr std::string_view previous_left_at =
    "failed to install the update and to restore the previous app, which was left at {0}";
// Starts with a space so that it can directly follow a name, as in "Korvane (previous version)".
inline constexpr std::string_view previous_version_suffix = " (previous version)";
// {0}: a work directory that holds the replaced bundle.
inline constexpr std::string_view not_removed = "the replaced app could not be removed from {0}";
// {0}: the entry, {1}: the extraction directory, {2}: the reason.
inline constexpr std::string_view unpack_failed = "failed to unpack `{0}` into `{1}`: {2}";
// {0}: the reason. It concerns the archive as a whole, so no entry is named.
inline constexpr std::string_view archive_unreadable = "the update archive could not be read: {0}";
// {0}: the entry's name as the archive gives it.
inline constexpr std::string_view symlink_empty = "symlink destination for {0} is empty";
inline constexpr std::string_view hardlink_without_name = "hard link listed for {0} but no link name found";
// Concerns where a name leads: `a/../../b` is relative and yet climbs out of the directory.
inline constexpr std::string_view entry_outside = "archive entry {0} would land outside the extraction directory";
// An absolute name starts at the file system's root and so ignores the extraction directory.
inline constexpr std::string_view entry_absolute = "archive entry {0} has an absolute path";
inline constexpr std::string_view entry_not_in_top = "archive entry {0} is not inside the top-level directory";
inline constexpr std::string_view entry_special = "archive entry {0} is a device, fifo or socket";
// These bits make a program run with the rights of its file's owner or group, not those of the
// user who starts it.
inline constexpr std::string_view entry_setid = "archive entry {0} has the setuid or setgid bit";
// Formats such as tar allow one path to occur twice, with the later entry winning on extraction.
inline constexpr std::string_view entry_replaces = "archive entry {0} replaces an earlier entry";
// About the link's target; entry_outside is about an entry's own place.
inline constexpr std::string_view symlink_outside = "symlink {0} points outside the bundle";
// {0}: the entry, {1}: the link or file on its way.
inline constexpr std::string_view entry_through_link =
    "archive entry {0} would be written through {1}, which is not a directory";
// {0}: the entry, {1}: the name it links to.
inline constexpr std::string_view hardlink_outside = "hard link {0} names {1}, which is not a file unpacked before it";
// {0}: the entry.
inline constexpr std::string_view hardlink_with_data = "hard link {0} carries data of its own";
// {0}: the limit.
inline constexpr std::string_view too_many_entries = "the update archive holds more than {0} entries";
// {0}: the limit on the sum; file_too_large words the limit on a single file.
inline constexpr std::string_view unpacked_too_large = "the update archive unpacks to more than {0} bytes";
// {0}: the entry, {1}: the limit.
inline constexpr std::string_view file_too_large = "archive entry {0} is larger than {1} bytes";
// {0}: one of the reasons below.
inline constexpr std::string_view not_a_bundle = "the update is not a Korvane bundle: {0}";
// {0}: the file's name in the bundle.
inline constexpr std::string_view bundle_lacks = "it lacks the executable file {0}";
// {0}: the marker's name. Like its neighbours it begins with a pronoun, because it continues the
// sentence in not_a_bundle.
inline constexpr std::string_view bundle_lacks_marker = "it lacks its marker file {0}";
// {0}: the marker's name, {1}: this app's identifier.
inline constexpr std::string_view bundle_foreign_marker = "its {0} does not name the app {1}";
// {0}: the marker's name.
inline constexpr std::string_view bundle_marker_without_app = "its {0} does not name the application's file";
// {0} and {1}: the two top-level names.
inline constexpr std::string_view second_top_directory =
    "archive entries lie under more than one top-level directory ({0} and {1})";

// ---- the update task ------------------------------------------------------
// {0}: the error's description.
inline constexpr std::string_view check_failed_line = "korvane: update check failed ({0})";
// Takes the same argument as check_failed_line; the wording tells which of the two steps failed.
inline constexpr std::string_view install_failed_line = "korvane: update install failed ({0})";
inline constexpr std::string_view restart_title = "Korvane update";
// {0}: the new version text.
inline constexpr std::string_view restart_message =
    "Korvane {0} is installed. Restart now to use it, or keep working and it starts next time.";
// Repeats the wording of restart_message, so the two should change together.
inline constexpr std::string_view restart_now = "Restart now";
// Puts off the restart alone: restart_message says that the update is already installed.
inline constexpr std::string_view restart_later = "Later";

// ---- RFC 3339 reasons ----------------------------------------------------
namespace rfc3339 {
// The reasons in this group name no field; read_manifest puts a date error's description into
// invalid_value, giving "invalid value for `pub_date`: month out of range".
inline constexpr std::string_view empty = "empty input";
inline constexpr std::string_view expected_digit = "expected a digit at offset {0}";
// The position is {1} here, not {0} as in the neighbouring texts.
inline constexpr std::string_view expected_char = "expected `{0}` at offset {1}";
inline constexpr std::string_view expected_separator = "expected `T` between date and time at offset {0}";
// The first "offset" is the distance from UTC, such as `+02:00`, the second a position in the
// input. RFC 3339 requires the former, so a bare local time is incomplete.
inline constexpr std::string_view expected_offset = "expected `Z` or a numeric offset at offset {0}";
inline constexpr std::string_view month_range = "month out of range";
// Depends on the month: day 31 exists, but not in April.
inline constexpr std::string_view day_range = "day out of range for the month";
inline constexpr std::string_view hour_range = "hour out of range";
inline constexpr std::string_view minute_range = "minute out of range";
inline constexpr std::string_view second_range = "second out of range";
// Means the UTC offset, not a position in the text.
inline constexpr std::string_view offset_range = "offset out of range";
// {0}: where the surplus begins, after an otherwise complete date and time.
inline constexpr std::string_view trailing = "unexpected trailing characters at offset {0}";
}  // namespace rfc3339

}  // namespace korvane::update::messages
