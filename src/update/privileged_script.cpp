/*
 * Builds the texts that an administrator-authorised shell runs to replace an installed bundle, and
 * computes the digest by which the Linux script recognises its copy. On Linux, TreeListing gathers
 * records under their listed names, text() sorts them, and the hash of that text goes into the
 * script, which rebuilds the same bytes with find, sha256sum and sort. The record formats in
 * TreeListing and the printf formats in linux_script_template therefore have to change together.
 * On macOS the exchange program is quoted into a shell script, which is then quoted again as an
 * AppleScript literal.
 */
#include "update/privileged_script.hpp"

#include "text/utf8.hpp"
#include "text/log_line.hpp"
#include "update/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

namespace korvane::update {
namespace {

// {0} is the exchange program, {1} the unpacked bundle, {2} the installed one, {3} the backup
// path. After "swapped" the old bundle sits at {1}, so that is what gets removed. After "failed"
// the old bundle moves to {3} first and returns to {2} if the second move fails. Other output,
// such as none because osascript did not run, exits 1 before a path is touched. Doubled braces
// come out of fmt as single ones.
constexpr std::string_view macos_script_template =
    R"sh(case "$(/usr/bin/osascript -l JavaScript -e {0} {1} {2} 2>/dev/null)" in swapped) rm -rf {1};; failed) mv -f {2} {3} && {{ mv -f {1} {2} || {{ mv -f {3} {2}; exit 1; }}; }} && rm -rf {3};; *) exit 1;; esac)sh";

// {0} the unpacked tree (the user's), {1} the bundle, {2} the staging
// directory, {3} the expected "DIGEST  -" line of sha256sum. Root works
// only inside the staging directory it made (mode 0700 until the copy is
// checked, its own path pinned by cd), never on a path the user could
// swap: cp -P copies links as links, without ownership, ACLs or extended
// attributes (umask 0 keeps the permission bits); find without -L does not
// follow a link at "new" either. After the check the staging directory is
// opened (0755) so that the installer can name the old bundle's place if
// putting it back ever fails.
constexpr std::string_view linux_script_template =
    R"sh(umask 0; mkdir -m 700 -- {2} && cd -P -- {2} || exit 1; if cp -R -P --preserve=timestamps,links -- {0} new && [ "$({{ find new \( -type d -printf 'd %m %p\0' \) -o \( -type f -printf 'f %m %s %p\0' \) -o \( -type l -printf 'l %s %p -> %l\0' \) -o -printf '%y %p\0'; find new -type f -exec sha256sum -z -- {{}} +; }} | LC_ALL=C sort -z | sha256sum)" = {3} ] && chown -R -h --reference={1} -- new && chmod 755 . && mv -f -- {1} current_app; then mv -f -- new {1} && {{ cd / && rm -rf -- {2}; exit 0; }}; mv -f -- current_app {1} && cd / && rm -rf -- {2}; exit 1; fi; cd / && rm -rf -- {2}; exit 1)sh";

// Has to equal the name the Linux script gives its copy, because find and sha256sum print paths
// that begin with it.
constexpr std::string_view listing_root = "new";

unsigned mode_bits(const std::filesystem::file_status& status)
{
    // Nine permission bits plus setuid, setgid and sticky, the same set that find prints for %m.
    return static_cast<unsigned>(status.permissions()) & 07777U;
}

constexpr std::string_view stopped = "stopped";

Result<std::string> sha256_of_file(const std::filesystem::path& path, const std::stop_token& stop)
{
    // Reading in blocks of 1 MiB keeps memory flat for large files and lets a stop request take
    // effect between blocks.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::error_code(errno, std::generic_category()).message());
    Sha256 sha;
    std::vector<char> buffer(1 << 20);
    while (in) {
        if (stop.stop_requested()) return fail(std::string(stopped));
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the stream's fail state yet still delivers bytes, so the count
        // decides what is hashed, not the state.
        const auto got = in.gcount();
        if (got > 0) sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // Reaching the end of the file also leaves the loop; badbit tells a real read error from that.
    if (in.bad()) return fail(fmt::format("cannot read {}", text::line_for_log(path.native())));
    return sha.hex();
}

std::string quoted_text(const std::filesystem::path& path)
{
    return shell_quote(text::decode_utf8_lossy(path.native()));
}

}  // namespace

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word reopened: it's becomes 'it'\''s'.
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
    // osascript prints what run returns, and the two words are the case labels in
    // macos_script_template, so both places must use the same spelling.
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
        // Escaping in one pass keeps the added backslashes from being escaped again: a"b\c becomes
        // "a\"b\\c".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string macos_privileged_statement(std::string_view script)
{
    // The script arrives with its paths already quoted for the shell; this second layer is undone
    // by AppleScript before the shell sees the text.
    return fmt::format("do shell script {0} with administrator privileges", applescript_string_literal(script));
}

namespace {

std::string listed_name(std::string_view relative)
{
    return relative.empty() ? std::string(listing_root) : fmt::format("{}/{}", listing_root, relative);
}

}  // namespace

void TreeListing::directory(std::string_view relative, unsigned mode)
{
    const std::string name = listed_name(relative);
    // Octal without a leading zero, as find prints it: mode 0755 for "bin" gives "d 755 new/bin".
    m_records[name] = {fmt::format("d {:o} {}", mode & 07777U, name)};
}

void TreeListing::file(std::string_view relative, unsigned mode, std::uint64_t size, std::string_view sha256_hex)
{
    const std::string name = listed_name(relative);
    // Two records because the script lists a file twice, once through find and once through
    // sha256sum, whose lines hold the hash, two spaces and the name. With -z sha256sum does not
    // escape unusual names, so the name goes in unchanged here too.
    m_records[name] = {fmt::format("f {:o} {} {}", mode & 07777U, size, name), fmt::format("{}  {}", sha256_hex, name)};
}

void TreeListing::symlink(std::string_view relative, std::string_view target)
{
    const std::string name = listed_name(relative);
    // The size counts the bytes of the target text, which is what find reports as the size of a
    // link: a target "lib/a" gives 5.
    m_records[name] = {fmt::format("l {} {} -> {}", target.size(), name, target)};
}

void TreeListing::other(std::string_view relative)
{
    // Never in an unpacked bundle; a record the script cannot produce, so
    // that its check refuses the tree.
    const std::string name = listed_name(relative);
    m_records[name] = {fmt::format("? {}", name)};
}

std::string TreeListing::text() const
{
    // Views into m_records avoid copying the strings. They are flattened before sorting because
    // the script sorts its records as one stream, where a file's hash line can land far from its
    // "f" line.
    std::vector<std::string_view> records;
    for (const auto& [name, of_name] : m_records)
        for (const std::string& record : of_name) records.push_back(record);
    // sort -z in the C locale: bytewise (string_view compares as unsigned char).
    std::sort(records.begin(), records.end());
    std::string out;
    for (const std::string_view record : records) {
        // The last record gets its NUL too, as in the output of sort -z; leaving it out would
        // change the digest.
        out += record;
        out += '\0';
    }
    return out;
}

Result<std::string> TreeListing::digest() const
{
    return sha256_hex(text());
}

Result<std::string> tree_listing(const std::filesystem::path& tree, std::stop_token stop)
{
    namespace fs = std::filesystem;
    std::error_code code;
    // The status of the path itself, so a link that points to a directory is refused here instead
    // of being walked.
    const fs::file_status top = fs::symlink_status(tree, code);
    if (code) return fail(code.message());
    if (!fs::is_directory(top)) return fail(fmt::format("{} is not a directory", text::line_for_log(tree.native())));
    TreeListing listing;
    listing.directory("", mode_bits(top));

    // Exactly one slash ends the prefix whether or not the caller gave one, so /tmp/x/bin/a is
    // listed as bin/a for both /tmp/x and /tmp/x/.
    const std::string prefix = tree.native() + (tree.native().ends_with('/') ? "" : "/");
    // A failure to open the tree or to advance ends the loop through code; the check after the
    // loop turns it into an error, so a partial listing is not returned as complete.
    for (fs::recursive_directory_iterator it(tree, fs::directory_options::none, code), end; !code && it != end;
         it.increment(code)) {
        if (stop.stop_requested()) return fail(std::string(stopped));
        const fs::path& path = it->path();
        const std::string relative = path.native().substr(prefix.size());
        // Not following links makes a link to a directory a link record, matching find without -L.
        const fs::file_status status = it->symlink_status(code);
        if (code) return fail(code.message());
        if (fs::is_directory(status)) {
            listing.directory(relative, mode_bits(status));
        } else if (fs::is_regular_file(status)) {
            const auto size = it->file_size(code);
            if (code) return fail(code.message());
            KORVANE_TRY_ASSIGN(sha, sha256_of_file(path, stop));
            listing.file(relative, mode_bits(status), size, *sha);
        } else if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(path, code);
            if (code) return fail(code.message());
            listing.symlink(relative, target.native());
        } else {
            listing.other(relative);
        }
    }
    if (code) return fail(code.message());
    return listing.text();
}

Result<std::string> tree_digest(const std::filesystem::path& tree, std::stop_token stop)
{
    KORVANE_TRY_ASSIGN(listing, tree_listing(tree, std::move(stop)));
    return sha256_hex(*listing);
}

std::string linux_privileged_script(const std::filesystem::path& extraction, const std::filesystem::path& bundle,
                                    const std::filesystem::path& staging, std::string_view digest)
{
    // sha256sum names standard input "-", so its output is the digest, two spaces and a dash. The
    // script compares that whole line, and quoting keeps both spaces.
    return fmt::format(linux_script_template, shell_quote(extraction.native()), shell_quote(bundle.native()),
                       shell_quote(staging.native()), shell_quote(fmt::format("{}  -", digest)));
}

std::vector<std::string> linux_privileged_command(const std::filesystem::path& pkexec, std::string script)
{
    // The script travels as a single argument, so no other shell splits or expands it before
    // /bin/sh reads it.
    return {pkexec.native(), "/bin/sh", "-c", std::move(script)};
}

}  // namespace korvane::update
