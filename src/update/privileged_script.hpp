#pragma once

// The administrator-authorised replacement of the bundle, as text: pure
// functions, so that the exact bytes can be checked on any system.
//
// macOS: osascript runs a small JavaScript for Automation program that
// exchanges the two paths with renamex_np; the shell script tries it and
// falls back to moving in two steps; AppleScript runs that script "with
// administrator privileges". Linux: pkexec runs /bin/sh -c with the
// two-step move, after giving the new bundle the owner and group of the one
// it replaces.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::update {

// One single-quoted /bin/sh word holding exactly `text`: every ' becomes '\''.
std::string shell_quote(std::string_view text);

// The exchange program handed to osascript (four lines, no final line feed).
std::string macos_exchange_program();

// The one-line exchange script; paths are converted to text with invalid
// UTF-8 replaced (macOS paths are UTF-8), then quoted.
std::string macos_exchange_script(const std::filesystem::path& extraction, const std::filesystem::path& bundle,
                                  const std::filesystem::path& backup);

// `text` as an AppleScript string literal: wrapped in double quotes, every
// backslash doubled and every double quote preceded by a backslash.
std::string applescript_string_literal(std::string_view text);

// do shell script "<script>" with administrator privileges
std::string macos_privileged_statement(std::string_view script);

// The Linux script: the bytes of each path quoted unchanged (a Linux path
// is any bytes but NUL).
std::string linux_privileged_script(const std::filesystem::path& extraction, const std::filesystem::path& bundle,
                                    const std::filesystem::path& backup);

// pkexec /bin/sh -c SCRIPT
std::vector<std::string> linux_privileged_command(const std::filesystem::path& pkexec, std::string script);

}  // namespace korvane::update
