#pragma once

// Helpers for the installer's tests: archives built at test time (with
// libarchive's writer, so hostile entries are easy to make), signed by the
// real minisign, and snapshots of directory trees.

#include "update_test_support.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvane::update::testing {

struct PlannedEntry {
    enum class Type { file, directory, symlink, hardlink, fifo, character_device };
    std::string name;
    Type type = Type::file;
    std::string content;  // a file's bytes
    std::string link;     // a symlink's target or a hard link's name
    unsigned mode = 0644;
    // A file's logical size when it is sparse: `content` at offset 0, then a
    // hole up to this size.
    std::uint64_t sparse_size = 0;
};

PlannedEntry file(std::string name, std::string content, unsigned mode = 0644);
PlannedEntry directory(std::string name, unsigned mode = 0755);
PlannedEntry symlink(std::string name, std::string target);
PlannedEntry hardlink(std::string name, std::string target);

// A gzip-compressed tar (pax) of `entries`, in order.
std::vector<std::uint8_t> make_tar_gz(const std::vector<PlannedEntry>& entries);

// One ustar entry (header and data padded to 512 bytes), preceded by a pax
// extended header with `pax_records` ("key=value" each) when given. For
// entries libarchive's writer will not make (a hard link that carries data).
std::string ustar_entry(const std::string& name, char typeflag, const std::string& data,
                        const std::string& linkname = {}, unsigned mode = 0644,
                        const std::vector<std::string>& pax_records = {});
// `tar` (entries from ustar_entry) ended by two zero blocks, gzip-compressed.
std::vector<std::uint8_t> gzip_tar(const std::string& tar);

// A bundle archive with a top directory `top` holding the given files.
std::vector<std::uint8_t> bundle_archive(const std::string& top, const std::map<std::string, std::string>& files);

// Writes `archive` into `dir`, signs it with the test key for `version`;
// returns Base64 of the signature file.
std::string sign_archive(const fs::path& dir, const std::vector<std::uint8_t>& archive, std::string_view version);

// Every entry under `root`: relative path -> "d 755", "f 644 <content>",
// "l <target>".
std::map<std::string, std::string> snapshot(const fs::path& root);

// A bundle directory with the given files (mode 0644, directories made).
void make_tree(const fs::path& root, const std::map<std::string, std::string>& files);

}  // namespace korvane::update::testing
