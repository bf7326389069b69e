#pragma once

// The administrator-authorised replacement of the bundle, as text: pure
// functions, so that the exact bytes can be checked on any system; and the
// listing of an unpacked tree that the Linux script checks its copy against.
//
// macOS: osascript runs a small JavaScript for Automation program that
// exchanges the two paths with renamex_np; the shell script tries it and
// falls back to moving in two steps; AppleScript runs that script "with
// administrator privileges". Linux: pkexec runs /bin/sh -c with a script
// that installs only what this process unpacked: the unpacked tree lives in
// a directory the updating user can write, so any process of that user
// could change it before root moves it. The script, as root, copies it into
// a fresh staging directory of its own beside the bundle, checks the copy
// against a digest of the tree's listing taken in process from the verified
// archive itself by the unpacker's own walk (every entry's path, type, mode,
// size, the SHA-256 of the bytes read from the archive, and link target;
// never from the files, which that user could rewrite meanwhile), and only
// then gives it the bundle's owner and moves it into place in two steps. A mismatch removes the staging directory and
// fails. The listing is one digest, not the manifest itself, so the script stays a few hundred bytes for any bundle
// (one argument holds at most 128 KiB).

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <stop_token>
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

// The listing that the Linux script recomputes on its copy, byte for byte:
// one NUL-terminated record per entry, sorted bytewise, with the tree itself
// named "new":
//   d MODE new/PATH                  a directory (the tree itself: "new")
//   f MODE SIZE new/PATH             a regular file
//   SHA256  new/PATH                 a regular file's contents (hex)
//   l SIZE new/PATH -> TARGET        a symbolic link (SIZE: of TARGET)
// MODE is octal with the setuid, setgid and sticky bits. Anything else (a
// fifo, a device) gets a record the script never writes, so the check
// fails. A path given again replaces its earlier records.
class TreeListing {
public:
    // `relative`: the path inside the tree; empty for the tree itself.
    void directory(std::string_view relative, unsigned mode);
    void file(std::string_view relative, unsigned mode, std::uint64_t size, std::string_view sha256_hex);
    void symlink(std::string_view relative, std::string_view target);
    void other(std::string_view relative);

    // The records, sorted, each ended by a NUL.
    std::string text() const;
    // SHA-256 of text(), in hex: what the script compares.
    Result<std::string> digest() const;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_records;  // by listed name
};

// The listing of the files under `tree` as they are on disk. Links are not
// followed. Fails with the system's description when an entry cannot be
// read, or early once `stop` is requested.
Result<std::string> tree_listing(const std::filesystem::path& tree, std::stop_token stop = {});

// SHA-256 of tree_listing(tree), in hex.
Result<std::string> tree_digest(const std::filesystem::path& tree, std::stop_token stop = {});

// The Linux script: installs a verified copy of `extraction` at `bundle`.
// `staging` is a new directory beside the bundle (same parent) that the
// script creates for its copy and where it parks the old bundle during the
// move ("current_app" in it); `digest` is the listing's digest of what was unpacked. The
// bytes of each path are quoted unchanged (a Linux path is any bytes but
// NUL). Exits 0 once the new bundle is in place; otherwise 1, with the old
// bundle in place and the staging directory removed, except when the old
// bundle could not be put back: then it is left at staging/current_app.
std::string linux_privileged_script(const std::filesystem::path& extraction, const std::filesystem::path& bundle,
                                    const std::filesystem::path& staging, std::string_view digest);

// pkexec /bin/sh -c SCRIPT
std::vector<std::string> linux_privileged_command(const std::filesystem::path& pkexec, std::string script);

}  // namespace korvane::update
