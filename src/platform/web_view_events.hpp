#pragma once

// What a window's web view reports and what it is told, as plain values. The
// backend turns a toolkit signal into one of these reports, hands it to the
// window's entry point (window.hpp) and carries out the answer; the rules
// that choose the answer live in the window. Standard library only: the
// WebKit module shares these types without linking the rest of the program.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::platform {

enum class EditingCommand { undo, redo, cut, copy, paste, select_all };

// The answer to a request of one of the application's schemes.
struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// ---- navigations ----------------------------------------------------------

enum class NavigationKind { link, form_submission, back_forward, reload, form_resubmission, other };
// The frame a navigation loads into; unknown where the web view does not say.
enum class Frame { main, sub, unknown };

// A navigation, server redirect or new-window request.
struct NavigationRequest {
    std::string uri;  // empty when the request has none
    NavigationKind kind = NavigationKind::other;
    Frame frame = Frame::unknown;
    bool user_gesture = false;
    bool asks_no_store = false;  // the request itself keeps every cache out
    std::string page_uri;        // the address the view shows; empty when none
};

enum class NavigationDecision {
    allow,
    ignore,
    // Ignore it and load its address again, asking every cache to keep
    // nothing (a reload that would let the caches in).
    reload_uncached,
};

// ---- loads ----------------------------------------------------------------

// A top-level load the window asks of its view.
struct PageLoad {
    std::string uri;
    bool no_store = false;  // every cache is asked to keep nothing of it
};

// How far the failed load had come.
enum class LoadStage { started, redirected, committed, finished };
enum class LoadErrorKind {
    refused_by_policy,  // ended because a navigation was refused
    cancelled,
    no_connection,       // no network, the host unreachable, a time-out
    name_not_resolved,   // the host name could not be resolved
    connection_refused,  // the server refused the connection
    certificate,         // the server's certificate was not accepted
    network,             // any other failure of the network or the answer
    other,               // not the network's (the web view's own page for it)
};

// Why a certificate was not accepted.
enum class CertificateProblem { unknown_issuer, other_host, not_yet_valid, expired, revoked, insecure, unverified };

struct LoadFailure {
    LoadStage stage = LoadStage::started;
    std::string uri;  // the address that failed; empty when unknown
    LoadErrorKind kind = LoadErrorKind::other;
    std::string reason;        // one line
    std::string previous_uri;  // the top-level address committed before the one shown; empty when none
    std::vector<CertificateProblem> certificate_problems;  // for a certificate failure
};

// A page of the application's own, shown in place of the page at the page's
// own address (Reload loads that address again).
struct OwnPage {
    std::string html;
    std::string uri;
};

struct LoadFailureDecision {
    enum class Action {
        show_error_page,  // the web view's own
        keep_page,        // no error page: the document shown stays
        // No error page, and the view returns to `previous` (it had already
        // put an empty document in its place): from the back-forward list
        // when it is the item before, else loaded again.
        return_to_previous,
        show_own_page,  // `own_page` in its place
    };
    Action action = Action::show_error_page;
    PageLoad previous;
    OwnPage own_page;
};

// ---- the page's process -----------------------------------------------------

enum class ProcessEndReason { crashed, exceeded_memory, ended_by_request };

struct ProcessEnd {
    ProcessEndReason reason = ProcessEndReason::crashed;
    std::string page_uri;  // the address the view showed; empty when none
};

// The page to load again, or a page of the application's own in its place,
// or neither (the view stays as it is).
struct ProcessEndDecision {
    std::optional<PageLoad> reload;
    std::optional<OwnPage> own_page;
};

// ---- the window and the user ------------------------------------------------

enum class CloseDecision { close, keep_open };

struct DownloadRequest {
    std::string uri;
};
// allow: the web view's own handling of the download.
enum class DownloadDecision { allow, cancel };

// A key press the page did not handle.
struct KeyEvent {
    std::string key;  // the key's name, as the toolkit names it ("a", "F5", "Escape")
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    bool operator==(const KeyEvent&) const = default;
};
// pass_on: the toolkit's own handling (menu shortcuts and the like).
enum class KeyDecision { pass_on, handled };

}  // namespace korvane::platform
