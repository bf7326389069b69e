/*
 * Defines the fixed texts as compile-time constants, with no logic of its own. Texts that end in a
 * colon and a space are prefixes, and the code that reports the failure appends the offending name
 * or id; the others are used whole. They are string views, so code that appends to one first
 * copies it into a std::string. Those holding {} are format patterns, whose arguments must come in
 * the order of the placeholders.
 */
#pragma once

// Texts of the window shell that callers, users and tests see: the failure
// descriptions of its checks and the setup failure's prefix. In one place so
// tests can compare them exactly.

#include <string_view>

namespace korvane::platform::messages {

// ---- application handle ----------------------------------------------------
inline constexpr std::string_view too_early_window_error = "windows can be created once the application is built";
// Lacks a trailing colon, so it stands as the whole description.
inline constexpr std::string_view too_early_menu_error = "the menu can be set once the application is built";

// ---- building and running --------------------------------------------------
// Put before a setup step's error.
inline constexpr std::string_view setup_failure_prefix = "Failed to setup app: ";

// ---- message dialogs -------------------------------------------------------
inline constexpr std::string_view dialog_without_buttons_error = "a dialog needs at least one button";
inline constexpr std::string_view dialog_default_out_of_range_error = "the default button is not one of the buttons";
// The trailing space is part of the text: a label can follow directly.
inline constexpr std::string_view dialog_unknown_parent_error = "no window with this label: ";

// ---- menu ------------------------------------------------------------------
inline constexpr std::string_view menu_action_id_error = "not a usable action id: ";
// check_items appends the action the item names, giving for instance "no action with the id:
// edit.copy".
inline constexpr std::string_view menu_unknown_action_error = "no action with the id: ";
// One text for several failures: an item without a label, an action item without an action or with
// a submenu, and a submenu that has an action or accelerators or lacks items. check_menu also
// returns it for a menu without a title.
inline constexpr std::string_view menu_item_error =
    "a menu item needs a label and exactly one of an action or a submenu";
inline constexpr std::string_view menu_accelerator_error = "not a usable accelerator: ";

// ---- page channels ---------------------------------------------------------
inline constexpr std::string_view page_reply_dropped_error = "the host gave no answer";
// check_channel_name appends the refused name, so for an empty name the text ends at the colon.
inline constexpr std::string_view channel_name_error = "not a usable channel name: ";
inline constexpr std::string_view channel_duplicate_error = "two channels with the name: ";
// The default of MessageChannel::oversize_error, which a channel can replace with its own text. It
// applies above max_page_message_size, 1048576 bytes.
inline constexpr std::string_view page_message_too_large_error = "the message is too large";

// ---- custom schemes --------------------------------------------------------
inline constexpr std::string_view scheme_name_error = "not a usable scheme name: ";
// Comes only after the syntax check: "http" gets this text, while "HTTP" fails earlier with
// scheme_name_error because of its capitals.
inline constexpr std::string_view scheme_reserved_error = "a scheme the web view handles itself: ";
inline constexpr std::string_view scheme_duplicate_error = "a handler for this scheme exists: ";
inline constexpr std::string_view scheme_too_late_error = "schemes are registered before any window exists";
// Not returned as an error: checked_scheme_response sends it as the plain-text body of a 500
// response.
inline constexpr std::string_view scheme_bad_response_body = "the scheme handler gave an invalid response";

// ---- windows ---------------------------------------------------------------
inline constexpr std::string_view empty_label_error = "a window needs a label";
inline constexpr std::string_view duplicate_label_error = "a window with this label exists: ";
inline constexpr std::string_view window_size_error = "a window needs a positive size";
inline constexpr std::string_view window_gone_error = "the window was closed";
inline constexpr std::string_view window_hidden_error = "the window is hidden";
inline constexpr std::string_view window_minimized_error = "the window is minimized";
// The limits are written out in the text, so a change to the accepted range has to be made here as
// well.
inline constexpr std::string_view zoom_level_error = "the zoom level must lie between 0.25 and 5";
inline constexpr std::string_view icon_name_error = "not a usable icon name: ";
inline constexpr std::string_view icon_image_error = "the icon image does not match its size";

}  // namespace korvane::platform::messages

namespace korvane::platform::messages {

// ---- the application's own pages --------------------------------------------
inline constexpr std::string_view unreachable_title = "The studio could not be reached";
// This and the other unreachable messages are full sentences with capital and full stop, unlike
// the failure descriptions above.
inline constexpr std::string_view unreachable_no_connection =
    "Korvane could not connect to the studio. Check that this computer is connected to the network.";
inline constexpr std::string_view unreachable_name_not_resolved =
    "The studio's address could not be found. Check that this computer is connected to the network.";
inline constexpr std::string_view unreachable_refused =
    "The studio's server refused the connection. It may be down for a moment.";
inline constexpr std::string_view unreachable_certificate =
    "The studio's security certificate could not be verified, so Korvane did not connect to it.";
// Names no cause, so it stays true for a failure that none of the texts above describes.
inline constexpr std::string_view unreachable_other = "The studio page could not be loaded.";
// The certificate texts start in lower case and have no full stop, so they can be set inside a
// longer sentence.
inline constexpr std::string_view certificate_unknown_issuer = "the certificate is not signed by a trusted authority";
inline constexpr std::string_view certificate_other_host = "the certificate is for another site";
inline constexpr std::string_view certificate_not_yet_valid = "the certificate is not valid yet";
inline constexpr std::string_view certificate_expired = "the certificate has expired";
inline constexpr std::string_view certificate_revoked = "the certificate has been revoked";
inline constexpr std::string_view certificate_insecure = "the certificate uses an insecure algorithm";
// Gives no reason, unlike the six before it.
inline constexpr std::string_view certificate_unverified = "the certificate could not be verified";
// Promises a new attempt, so it is true only where one will follow without the user.
inline constexpr std::string_view unreachable_retrying = "Korvane tries again by itself.";
inline constexpr std::string_view try_again_button = "Try Again";
inline constexpr std::string_view crashed_title = "The studio page stopped unexpectedly";
inline constexpr std::string_view crashed_message = "Reload it to go on working.";
inline constexpr std::string_view reload_button = "Reload";

// ---- leaving the page and quitting ------------------------------------------
// The page asks before it is left (its beforeunload): the window's title
// names the application.
inline constexpr std::string_view leave_page_question = "Leave page?";
// Says "may", since the text itself cannot tell whether anything is unsaved.
inline constexpr std::string_view leave_page_detail = "Changes you made on this page may not be saved.";
inline constexpr std::string_view stay_button = "Stay";
inline constexpr std::string_view leave_button = "Leave";
inline constexpr std::string_view downloads_running_title = "A download is not finished";
// Has no placeholder: the wording stays the same whatever the number or names of the downloads.
inline constexpr std::string_view downloads_running_message =
    "Korvane is still downloading. Quitting now cancels the download.";
inline constexpr std::string_view quit_anyway_button = "Quit Anyway";
inline constexpr std::string_view keep_downloading_button = "Keep Downloading";

// ---- downloads -----------------------------------------------------------------
// {0} the file's name, {1} the folder's name.
inline constexpr std::string_view download_saved = "{} saved to {}";
// Takes the file's name only: "report.pdf" gives "report.pdf could not be downloaded".
inline constexpr std::string_view download_failed = "{} could not be downloaded";
// {0} bytes received of {1} announced.
inline constexpr std::string_view download_cut_short = "the connection ended after {} of {} bytes";
// Button text, kept apart from the action word "open" below, so that rewording the button leaves
// the action word as it is.
inline constexpr std::string_view open_download_button = "Open";
inline constexpr std::string_view show_download_button = "Show in Folder";
inline constexpr std::string_view download_action_open = "open";
// Must stay different from the word for opening, or the two actions could not be told apart.
inline constexpr std::string_view download_action_show = "show";

}  // namespace korvane::platform::messages
