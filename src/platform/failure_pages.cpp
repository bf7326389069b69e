/*
 * Builds the self-contained HTML shown in place of a page that failed to load or whose process
 * ended, and decides which failures get such a page and when a retry comes. Both page builders put
 * together a body and hand it to `page`, which adds title, styles and a button that loads the
 * given address. `page` escapes title, button and address itself but inserts body and marker as
 * they are, so its callers must escape the text they put in a body. The only state is the try
 * count in `RetrySchedule`.
 */
#include "platform/failure_pages.hpp"

#include "platform/messages.hpp"
#include "text/display_line.hpp"

#include <algorithm>

namespace korvane::platform {
namespace {

// Text in element content and double-quoted attributes.
std::string escape_html(std::string_view text)
{
    // A single pass, so the ampersand of an entity just written is not escaped again. Going byte
    // by byte keeps UTF-8 whole, since the bytes of a multi-byte character are all above 0x7f and
    // reach the default case.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string_view explanation(LoadErrorKind kind)
{
    switch (kind) {
    case LoadErrorKind::no_connection:
        return messages::unreachable_no_connection;
    case LoadErrorKind::name_not_resolved:
        return messages::unreachable_name_not_resolved;
    case LoadErrorKind::connection_refused:
        return messages::unreachable_refused;
    case LoadErrorKind::certificate:
        return messages::unreachable_certificate;
    case LoadErrorKind::refused_by_policy:
    case LoadErrorKind::cancelled:
    case LoadErrorKind::network:
    case LoadErrorKind::other:
        break;
    }
    return messages::unreachable_other;
}

// One page, no outside resources: it shows with the network down. The button
// loads the address the page stands in for.
std::string page(std::string_view title, std::string_view body, std::string_view button, std::string_view marker,
                 std::string_view address)
{
    std::string out = "<!doctype html><html><head><meta charset=\"utf-8\">"
                      "<meta name=\"color-scheme\" content=\"light dark\"><title>";
    out += escape_html(title);
    out += "</title><style>"
           "body{font:15px/1.5 system-ui,sans-serif;margin:0;display:flex;align-items:center;justify-content:center;"
           "min-height:100vh}main{max-width:34em;padding:2em}h1{font-size:1.4em;margin:0 0 .6em}"
           ".reason{opacity:.7;font-size:.9em;overflow-wrap:anywhere}button{font:inherit;margin-top:1em;padding:.4em "
           "1.2em}"
           "</style></head><body><main id=\"";
    out += marker;
    out += "\"><h1>";
    out += escape_html(title);
    out += "</h1>";
    out += body;
    // A new load of the address this page stands in for (a reload would
    // show this page again), carried in the page itself: the document put in
    // the failed page's place does not have that address as its location. A
    // fragment would make it no load at all.
    out += "<button id=\"retry\" autofocus data-address=\"";
    // Without a `#`, `find` gives npos and `substr` keeps the whole address; "page#top" becomes
    // "page".
    out += escape_html(address.substr(0, address.find('#')));
    // The script reads the address from the attribute, so HTML escaping is enough and no
    // JavaScript quoting is needed. `replace` takes over this page's history entry, so Back does
    // not return to it.
    out += "\" onclick=\"location.replace(this.dataset.address)\">";
    out += escape_html(button);
    out += "</button></main><script>document.getElementById('retry').focus();</script></body></html>";
    return out;
}

}  // namespace

std::string certificate_reason(const std::vector<CertificateProblem>& problems)
{
    // Keeps the order given and repeats duplicates. An empty list gives an empty string, for which
    // `load_failure_page` leaves the reason paragraph out.
    std::string out;
    for (CertificateProblem problem : problems) {
        std::string_view text = messages::certificate_unverified;
        switch (problem) {
        case CertificateProblem::unknown_issuer:
            text = messages::certificate_unknown_issuer;
            break;
        case CertificateProblem::other_host:
            text = messages::certificate_other_host;
            break;
        case CertificateProblem::not_yet_valid:
            text = messages::certificate_not_yet_valid;
            break;
        case CertificateProblem::expired:
            text = messages::certificate_expired;
            break;
        case CertificateProblem::revoked:
            text = messages::certificate_revoked;
            break;
        case CertificateProblem::insecure:
            text = messages::certificate_insecure;
            break;
        case CertificateProblem::unverified:
            break;
        }
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

std::string load_failure_page(LoadErrorKind kind, std::string_view reason, std::string_view address)
{
    std::string body = "<p>" + escape_html(explanation(kind)) + "</p>";
    // Escaping comes last, so nothing alters the text once it holds entities.
    if (!reason.empty()) body += "<p class=\"reason\">" + escape_html(text::line_for_display(reason)) + "</p>";
    if (retries_by_itself(kind)) body += "<p>" + escape_html(messages::unreachable_retrying) + "</p>";
    return page(messages::unreachable_title, body, messages::try_again_button, "korvane-unreachable", address);
}

std::string crashed_page(std::string_view address)
{
    return page(messages::crashed_title, "<p>" + escape_html(messages::crashed_message) + "</p>",
                messages::reload_button, "korvane-crashed", address);
}

bool shows_own_page(LoadErrorKind kind)
{
    // Independent of `retries_by_itself`: `certificate` gets a page but no retry, while
    // `cancelled` gets no page although the other rule answers true for it. A caller has to ask
    // both.
    switch (kind) {
    case LoadErrorKind::no_connection:
    case LoadErrorKind::name_not_resolved:
    case LoadErrorKind::connection_refused:
    case LoadErrorKind::certificate:
    case LoadErrorKind::network:
        return true;
    case LoadErrorKind::refused_by_policy:
    case LoadErrorKind::cancelled:
    case LoadErrorKind::other:
        break;
    }
    return false;
}

bool retries_by_itself(LoadErrorKind kind)
{
    return kind != LoadErrorKind::certificate;
}

std::chrono::milliseconds RetrySchedule::next()
{
    // 3, 6, 12, 24, 48, then 60 seconds.
    const std::size_t doublings = std::min<std::size_t>(m_tries, 5);
    ++m_tries;
    // The cap of five doublings keeps the shift small however many tries there are: 3000 ms
    // doubled five times is 96000, which `longest` cuts to 60000.
    return std::min(longest, first * (std::int64_t{1} << doublings));
}

}  // namespace korvane::platform
