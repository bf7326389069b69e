#include "update/privileged_script.hpp"

#include "text/utf8.hpp"

#include <fmt/format.h>

namespace korvane::update {
namespace {

constexpr std::string_view macos_script_template =
    R"sh(case "$(/usr/bin/osascript -l JavaScript -e {0} {1} {2} 2>/dev/null)" in swapped) rm -rf {1};; failed) mv -f {2} {3} && {{ mv -f {1} {2} || {{ mv -f {3} {2}; exit 1; }}; }} && rm -rf {3};; *) exit 1;; esac)sh";

// The same two-step branch; the ownership first, so that a bundle installed
// by root never becomes writable by the user who updated it.
constexpr std::string_view linux_script_template =
    R"sh(chown -R -h --reference={2} -- {1} && mv -f -- {2} {3} && {{ mv -f -- {1} {2} || {{ mv -f -- {3} {2}; exit 1; }}; }} && rm -rf -- {3})sh";

std::string quoted_text(const std::filesystem::path& path)
{
    return shell_quote(text::decode_utf8_lossy(path.native()));
}

}  // namespace

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string macos_exchange_program()
{
    return "function run(argv) {\n"
           "  ObjC.import(\"stdio\");\n"
           "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
           "}";
}

std::string macos_exchange_script(const std::filesystem::path& extraction, const std::filesystem::path& bundle,
                                  const std::filesystem::path& backup)
{
    return fmt::format(macos_script_template, shell_quote(macos_exchange_program()), quoted_text(extraction),
                       quoted_text(bundle), quoted_text(backup));
}

std::string applescript_string_literal(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string macos_privileged_statement(std::string_view script)
{
    return fmt::format("do shell script {0} with administrator privileges", applescript_string_literal(script));
}

std::string linux_privileged_script(const std::filesystem::path& extraction, const std::filesystem::path& bundle,
                                    const std::filesystem::path& backup)
{
    return fmt::format(linux_script_template, "", shell_quote(extraction.native()), shell_quote(bundle.native()),
                       shell_quote(backup.native()));
}

std::vector<std::string> linux_privileged_command(const std::filesystem::path& pkexec, std::string script)
{
    return {pkexec.native(), "/bin/sh", "-c", std::move(script)};
}

}  // namespace korvane::update
