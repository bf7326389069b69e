#pragma once

// The page object: `window.korvaneDesktop`, a frozen plain object that tells
// the studio page it runs inside the desktop application.

#include <string>
#include <string_view>

namespace korvane::shell {

// `text` as a double-quoted JavaScript string literal: a backslash before
// '"' and '\', control characters (and U+2028/U+2029, which end a line in
// older engines) as escapes; every other byte unchanged.
std::string quote_js_string(std::string_view text);

// The document-start script that defines the page object for `version`
// (semantic-version text such as "0.1.3").
std::string page_object_script(std::string_view version);

}  // namespace korvane::shell
