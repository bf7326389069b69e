/*
 * Builds update archives and directory trees for tests, and describes a tree as a map that can be
 * compared. Archives are made in two ways: planned entries go through libarchive's pax writer, or
 * header blocks laid out by hand are joined into a tar that is then just compressed, which allows
 * entries the writer will not make. The bundle helper turns a map of files into planned entries
 * for the first way. Signing stores the archive on disk first, because minisign works on files.
 */
#include "update_install_support.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvane::update::testing {

// These four makers fill PlannedEntry by position, so they depend on the order of its members:
// name, type, content, link, mode. The sparse size stays 0; a sparse file, a fifo or a device
// needs its PlannedEntry filled in directly.
PlannedEntry file(std::string name, std::string content, unsigned mode)
{
    return {std::move(name), PlannedEntry::Type::file, std::move(content), {}, mode};
}
PlannedEntry directory(std::string name, unsigned mode)
{
    return {std::move(name), PlannedEntry::Type::directory, {}, {}, mode};
}
PlannedEntry symlink(std::string name, std::string target)
{
    return {std::move(name), PlannedEntry::Type::symlink, {}, std::move(target), 0777};
}
PlannedEntry hardlink(std::string name, std::string target)
{
    return {std::move(name), PlannedEntry::Type::hardlink, {}, std::move(target), 0644};
}

std::vector<std::uint8_t> make_tar_gz(const std::vector<PlannedEntry>& entries)
{
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // The buffer is fixed at 64 MiB and does not grow, so the compressed archive has to fit.
    // libarchive keeps the number of bytes written so far in `used`.
    std::vector<std::uint8_t> out(64 * 1024 * 1024);
    std::size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    for (const PlannedEntry& planned : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, planned.name.c_str());
        archive_entry_set_perm(e, planned.mode);
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (planned.type) {
        case PlannedEntry::Type::file:
            archive_entry_set_filetype(e, AE_IFREG);
            // The entry declares the full logical size but lists one data region at offset 0. With
            // 5 bytes of content and a sparse size of 1000000, 5 bytes are stored and the rest is
            // a hole.
            if (planned.sparse_size > 0) {
                archive_entry_set_size(e, static_cast<la_int64_t>(planned.sparse_size));
                archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(planned.content.size()));
            } else {
                archive_entry_set_size(e, static_cast<la_int64_t>(planned.content.size()));
            }
            break;
        case PlannedEntry::Type::directory:
            archive_entry_set_filetype(e, AE_IFDIR);
            break;
        case PlannedEntry::Type::symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, planned.link.c_str());
            break;
        case PlannedEntry::Type::hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, planned.link.c_str());
            // In this format a hard link is a regular entry with a link name. Its size is 0
            // because the data step below writes content for Type::file alone.
            archive_entry_set_size(e, 0);
            break;
        case PlannedEntry::Type::fifo:
            archive_entry_set_filetype(e, AE_IFIFO);
            break;
        case PlannedEntry::Type::character_device:
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdev(e, makedev(1, 3));
            break;
        }
        if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
        if (planned.type == PlannedEntry::Type::file && !planned.content.empty())
            archive_write_data(a, planned.content.data(), planned.content.size());
        archive_entry_free(e);
    }
    // Closing flushes the tar's end and the last compressed bytes, which still raises `used`. The
    // cut to `used` must therefore come after it.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

namespace {

// Lays out one 512-byte ustar header. Bytes that no field sets stay NUL, which also ends the
// shorter texts and the numbers.
std::string ustar_block(const std::string& name, char typeflag, std::size_t size, const std::string& linkname,
                        unsigned mode)
{
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        // Text beyond the field's width is cut off, and as many bytes are replaced as are put in,
        // so the header keeps its 512 bytes.
        header.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    const auto octal = [](unsigned long long value, int digits) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%0*llo", digits, value);
        return std::string(buffer);
    };
    put(0, 100, name);
    // Seven digits in a field of eight leave the closing NUL in place: 0644 becomes "0000644".
    put(100, 8, octal(mode, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    put(124, 12, octal(size, 11));
    put(136, 12, octal(1700000000, 11));
    // The checksum is defined over the header with its own field read as eight spaces, so they
    // must be there before the sum is taken.
    put(148, 8, "        ");
    header[156] = typeflag;
    put(157, 100, linkname);
    // The explicit length keeps the NUL that belongs to the magic; a plain literal would end
    // before it.
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    put(148, 8, octal(sum, 6) + std::string("\0 ", 2));
    return header;
}

// Fills up with NULs to a multiple of 512: 0 stays 0, 1 becomes 512, 512 stays and 513 becomes
// 1024.
std::string padded(std::string data)
{
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

}  // namespace

// The size field follows `data` whatever the type flag says, which is how a link can carry bytes.
// A name or link name over 100 bytes is cut in the header, so a longer one needs a pax record.
std::string ustar_entry(const std::string& name, char typeflag, const std::string& data, const std::string& linkname,
                        unsigned mode, const std::vector<std::string>& pax_records)
{
    std::string out;
    if (!pax_records.empty()) {
        std::string records;
        for (const std::string& record : pax_records) {
            // "<length> <record>\n", where the length counts itself.
            std::size_t length = record.size() + 3;
            // Starts from a one-digit length and repeats until the digits fit. For "path=abc" (8
            // bytes) the first try is 11, whose two digits give 12, and "12 path=abc\n" is indeed
            // 12 bytes.
            while (std::to_string(length).size() + record.size() + 2 != length)
                length = std::to_string(length).size() + record.size() + 2;
            records += std::to_string(length) + " " + record + "\n";
        }
        // The 'x' entry applies to the entry right after it, so it has to come directly before the
        // real header.
        out += ustar_block("PaxHeader/x", 'x', records.size(), {}, 0644) + padded(records);
    }
    return out + ustar_block(name, typeflag, data.size(), linkname, mode) + padded(data);
}

std::vector<std::uint8_t> gzip_tar(const std::string& tar)
{
    const std::string whole = tar + std::string(1024, '\0');
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    // The raw format passes the bytes on as they are; a tar format would wrap them in headers of
    // its own.
    archive_write_set_format_raw(a);
    // The extra 64 KiB leaves room for gzip's overhead when the data does not shrink.
    std::vector<std::uint8_t> out(whole.size() + 64 * 1024);
    std::size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    // The raw writer takes exactly one regular-file entry, so the whole tar is handed over as that
    // entry's data.
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(whole.size()));
    archive_write_header(a, e);
    archive_write_data(a, whole.data(), whole.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

std::vector<std::uint8_t> bundle_archive(const std::string& top, const std::map<std::string, std::string>& files)
{
    std::vector<PlannedEntry> entries{directory(top + "/")};
    for (const auto& [name, content] : files) {
        const auto slash = name.rfind('/');
        // Just the direct parent gets an entry, once for each file in it: "a/b/c" adds "a/b/"
        // under the top but no "a/".
        if (slash != std::string::npos) entries.push_back(directory(top + "/" + name.substr(0, slash) + "/"));
        // Position 0 means the name starts with this text, so "korvane-desktop" is executable
        // while "bin/korvane-desktop" gets 0644.
        entries.push_back(file(top + "/" + name, content, name.find("korvane-desktop") == 0 ? 0755 : 0644));
    }
    return make_tar_gz(entries);
}

// The archive's name is fixed, so a second call with the same directory replaces the first
// archive. The version goes into the trusted comment, for example "version:1.2.3", which the
// signature covers.
std::string sign_archive(const fs::path& dir, const std::vector<std::uint8_t>& archive, std::string_view version)
{
    const fs::path path = dir / "update.tar.gz";
    write_file(path, std::span<const std::uint8_t>(archive));
    return sign(path, test_key(), SignMode::prehashed, "version:" + std::string(version));
}

// Keys are relative to `root`, which has no entry itself. Links to directories are listed but not
// entered, the iterator's default.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        struct stat st {};
        // lstat describes a link itself; stat would report its target and fail on a dangling link.
        lstat(it->path().c_str(), &st);
        char mode[8];
        // The mask drops the file type but keeps the set-id and sticky bits, so at most four octal
        // digits are printed.
        std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
        if (S_ISLNK(st.st_mode))
            out[relative.string()] = "l " + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            out[relative.string()] = std::string("d ") + mode;
        else
            out[relative.string()] = std::string("f ") + mode + " " + read_file(it->path());
    }
    return out;
}

// Adds to a tree that already exists: files of the same name are overwritten and others stay.
void make_tree(const fs::path& root, const std::map<std::string, std::string>& files)
{
    fs::create_directories(root);
    for (const auto& [name, content] : files) {
        fs::create_directories((root / name).parent_path());
        write_file(root / name, content);
    }
}

}  // namespace korvane::update::testing
