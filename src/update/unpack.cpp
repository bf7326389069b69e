#include "update/unpack.hpp"

#include "system/local_socket.hpp"
#include "update/bundle_location.hpp"
#include "text/log_line.hpp"
#include "update/messages.hpp"
#include "update/relaunch.hpp"
#include "update/sha256.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Inflates the gzip stream on a second thread while the tar reader writes
// files, as `tar xzf` does with a gzip process. The bytes travel through a
// local socket pair, so the kernel does the hand-over and no lock is ours.
class BackgroundInflater {
public:
    explicit BackgroundInflater(std::span<const std::uint8_t> gzip) : m_gzip(gzip) {}
    BackgroundInflater(const BackgroundInflater&) = delete;
    BackgroundInflater& operator=(const BackgroundInflater&) = delete;
    ~BackgroundInflater() { stop(); }

    // The descriptor the tar reader reads the inflated stream from; -1 when
    // no thread or socket could be had (inflate inline then).
    int start()
    {
        auto pair = system::local_stream_pair(1 << 20);
        if (!pair) return -1;
        m_read = pair->read.release();
        m_write = pair->write.release();
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            ::close(m_read);
            ::close(m_write);
            m_read = m_write = -1;
        }
        return m_read;
    }

    // Ends the thread (the reader may have stopped early) and returns its
    // failure, if any.
    std::optional<std::string> stop()
    {
        if (m_read >= 0) {
            ::shutdown(m_read, SHUT_RDWR);  // a writer still sending gets EPIPE
        }
        if (m_thread.joinable()) m_thread.join();
        if (m_read >= 0) ::close(m_read);
        m_read = -1;
        return m_error;
    }

private:
    void run()
    {
        z_stream z{};
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
            m_error = "cannot start the gzip decoder";
            ::close(m_write);
            return;
        }
        std::vector<std::uint8_t> out(256 * 1024);
        z.next_in = const_cast<Bytef*>(m_gzip.data());
        z.avail_in = static_cast<uInt>(m_gzip.size());
        bool ok = true;
        while (ok) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                m_error = std::string("gzip: ") + (z.msg ? z.msg : "corrupt data");
                break;
            }
            ok = send_all(out.data(), out.size() - z.avail_out);
            if (status == Z_STREAM_END) {
                // Another member may follow, as gzip allows.
                if (z.avail_in == 0) break;
                inflateReset(&z);
            } else if (status == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) {
                m_error = "gzip: truncated data";
                break;
            }
        }
        inflateEnd(&z);
        ::close(m_write);
    }

    bool send_all(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(m_write, data, size, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return false;  // the reader has stopped
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    std::span<const std::uint8_t> m_gzip;
    int m_read = -1;
    int m_write = -1;
    std::optional<std::string> m_error;  // written by the thread, read after join
    std::thread m_thread;
};

std::unexpected<Error> refuse(std::string_view format, std::string_view entry)
{
    return fail(fmt::format(fmt::runtime(format), text::line_for_log(entry)));
}

// The components of an archive name, with "." and empty ones dropped (".."
// ones kept), and whether it is absolute or climbs.
struct SplitName {
    std::vector<std::string> components;
    bool absolute = false;
    bool climbs = false;
};

SplitName split_name(std::string_view name)
{
    SplitName out;
    out.absolute = name.starts_with('/');
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") out.climbs = true;
        if (!part.empty() && part != ".") out.components.emplace_back(part);
        start = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& components, std::size_t from = 0)
{
    std::string out;
    for (std::size_t i = from; i < components.size(); ++i) {
        if (!out.empty()) out += '/';
        out += components[i];
    }
    return out;
}

// The kernel follows at most this many links in one lookup: a chain longer
// than that never resolves, so it cannot lead anywhere.
constexpr int max_link_hops = 40;

// The symbolic links unpacked so far, by their path in the bundle.
struct Link {
    std::string target;
    std::string name;  // as the archive gives it, for the refusal
};
using Links = std::map<std::string, Link, std::less<>>;

// Whether `target`, read from the directory `link_parent`, stays inside the
// bundle. Links met on the way (of this archive, in any order) are followed
// as the kernel would, so that a chain of links that each look harmless
// ("a/up -> ..", then "l -> a/up/../..") is seen to climb out.
bool target_stays_inside(const Links& links, const std::vector<std::string>& link_parent, std::string_view target)
{
    std::vector<std::string> at = link_parent;
    // The components still to walk, the next one last.
    std::vector<std::string> pending;
    const auto push_target = [&](std::string_view text) {
        const std::vector<std::string> parts = split_name(text).components;
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    if (target.starts_with('/')) return false;
    push_target(target);
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        const auto link = links.find(join(at));
        if (link == links.end()) continue;
        if (++hops > max_link_hops) return true;
        if (link->second.target.starts_with('/')) return false;
        at.pop_back();
        push_target(link->second.target);
    }
    return true;
}

struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// What a regular file was unpacked as, for hard links to it.
struct FileRecord {
    unsigned mode = 0;
    std::uint64_t size = 0;
    std::string sha256;
};

// One walk over the archive, with every check and cap, in one of two passes:
// `unpack` writes the entries into the extraction directory; `list` writes
// nothing and takes the listing instead (hashing every file's bytes). The
// same walk makes both, so the listing says what the unpack wrote. Hashing
// is left out of the unpack: only the administrator path needs a listing,
// and the unpack is on every install's critical path.
class Unpacker {
public:
    enum class Pass { unpack, list };

    Unpacker(const fs::path& into, const UnpackOptions& options, Pass pass)
        : m_into(into), m_limits(options.limits), m_pass(pass)
    {}

    Result<UnpackedBundle> run(std::span<const std::uint8_t> bytes)
    {
        std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
        std::unique_ptr<archive, WriteDeleter> writer(m_pass == Pass::unpack ? archive_write_disk_new() : nullptr);
        if (!reader || (m_pass == Pass::unpack && !writer))
            return fail(fmt::format(messages::archive_unreadable, "out of memory"));
        archive_read_support_format_tar(reader.get());
        // The names handed to the writer are ours (the extraction directory
        // joined with a checked relative name), hence absolute: refusing
        // absolute archive names is done here, on the names in the archive.
        if (writer)
            archive_write_disk_set_options(
                writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
        BackgroundInflater inflater(bytes);
        const int inflated = inflater.start();
        int opened = ARCHIVE_FATAL;
        if (inflated >= 0) {
            opened = archive_read_open_fd(reader.get(), inflated, 256 * 1024);
        } else {
            archive_read_support_filter_gzip(reader.get());
            opened = archive_read_open_memory(reader.get(), bytes.data(), bytes.size());
        }
        if (opened != ARCHIVE_OK)
            return fail(fmt::format(messages::archive_unreadable, archive_error_string(reader.get())));
        auto unpacked = unpack_entries(reader.get(), writer.get());
        // A broken gzip stream ends the tar stream early: its own reason
        // says more than the tar reader's.
        if (const auto gzip_error = inflater.stop())
            return fail(fmt::format(messages::archive_unreadable, *gzip_error));
        if (!unpacked) return std::unexpected(unpacked.error());
        if (writer && archive_write_close(writer.get()) != ARCHIVE_OK)
            return fail(fmt::format(messages::unpack_failed, "(directory attributes)", m_into.native(),
                                    write_reason(writer.get())));
        return std::move(m_result);
    }

    TreeListing take_listing() { return std::move(m_listing); }

    Result<void> unpack_entries(archive* reader, archive* writer)
    {
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader, &entry);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                const char* reason = archive_error_string(reader);
                return fail(fmt::format(messages::archive_unreadable, reason ? reason : "unknown error"));
            }
            if (++m_entries > m_limits.entries) return fail(fmt::format(messages::too_many_entries, m_limits.entries));
            KORVANE_TRY(unpack_entry(reader, writer, entry));
        }
        // A link checked before a later one could climb out through it:
        // all of them again, now that every link is known.
        for (const auto& [relative, link] : m_links) {
            const auto parent = split_name(relative).components;
            if (!target_stays_inside(m_links, {parent.begin(), parent.end() - 1}, link.target))
                return refuse(messages::symlink_outside, link.name);
        }
        return {};
    }

private:
    using Kind = UnpackedEntry::Kind;

    // The reason of a failed write: the system's, when there is one ("No
    // space left on device"), after libarchive's own words.
    static std::string write_reason(archive* writer)
    {
        const char* text = archive_error_string(writer);
        const int code = archive_errno(writer);
        std::string reason = text ? text : "unknown error";
        if (code > 0) {
            const std::string system = std::error_code(code, std::generic_category()).message();
            if (reason.find(system) == std::string::npos) reason += ": " + system;
        }
        return text::line_for_log(reason);
    }

    // The entry's name inside the bundle: checked, without the top
    // directory. The top is the first entry's first component, or "./"
    // itself when the archive begins with it (what `tar -C dir .` writes):
    // then every entry must begin with "./".
    Result<std::vector<std::string>> bundle_path(std::string_view name)
    {
        const SplitName split = split_name(name);
        if (split.absolute) return refuse(messages::entry_absolute, name);
        if (split.climbs) return refuse(messages::entry_outside, name);
        const bool dotted = name == "." || name.starts_with("./");
        if (!m_top && dotted && split.components.empty()) m_top = std::string(dot_top);
        if (m_top == dot_top) {
            if (!dotted)
                return fail(fmt::format(
                    messages::second_top_directory, dot_top,
                    text::line_for_log(split.components.empty() ? std::string(name) : split.components.front())));
            return split.components;
        }
        if (split.components.empty()) return refuse(messages::entry_outside, name);
        if (!m_top) {
            m_top = split.components.front();
        } else if (*m_top != split.components.front()) {
            return fail(fmt::format(messages::second_top_directory, text::line_for_log(*m_top),
                                    text::line_for_log(split.components.front())));
        }
        return std::vector<std::string>(split.components.begin() + 1, split.components.end());
    }

    // A hard link's target inside the bundle, by the same rule; nothing when
    // it names no path inside.
    std::optional<std::string> hardlink_path(std::string_view target) const
    {
        const SplitName split = split_name(target);
        if (split.absolute || split.climbs || !m_top) return std::nullopt;
        if (m_top == dot_top) {
            if (!target.starts_with("./") || split.components.empty()) return std::nullopt;
            return join(split.components);
        }
        if (split.components.size() < 2 || split.components.front() != *m_top) return std::nullopt;
        return join(split.components, 1);
    }

    // Every directory on the way must be one this archive made, or one
    // made here for it (mode 0755); a link or a file there is refused.
    Result<void> check_parents(archive* writer, std::string_view name, const std::vector<std::string>& path)
    {
        std::string prefix;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            if (!prefix.empty()) prefix += '/';
            prefix += path[i];
            const auto it = m_made.find(prefix);
            if (it == m_made.end()) {
                KORVANE_TRY(make_directory(writer, prefix));
            } else if (it->second != Kind::directory) {
                return fail(
                    fmt::format(messages::entry_through_link, text::line_for_log(name), text::line_for_log(prefix)));
            }
        }
        return {};
    }

    // A directory the archive implies but does not list, made with a known
    // mode so that the listing says what is on disk.
    Result<void> make_directory(archive* writer, const std::string& relative)
    {
        if (writer) {
            std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
            if (!entry) return fail(fmt::format(messages::archive_unreadable, "out of memory"));
            const std::string full = (m_into / relative).native();
            archive_entry_set_pathname(entry.get(), full.c_str());
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), implied_directory_mode);
            archive_entry_set_uid(entry.get(), ::geteuid());
            archive_entry_set_gid(entry.get(), ::getegid());
            if (archive_write_header(writer, entry.get()) != ARCHIVE_OK ||
                archive_write_finish_entry(writer) != ARCHIVE_OK)
                return fail(fmt::format(messages::unpack_failed, text::line_for_log(relative), m_into.native(),
                                        write_reason(writer)));
        }
        m_made.emplace(relative, Kind::directory);
        record(relative, Kind::directory, implied_directory_mode);
        if (m_pass == Pass::list) m_listing.directory(relative, implied_directory_mode);
        return {};
    }

    void record(const std::string& relative, Kind kind, unsigned mode)
    {
        m_result.entries[relative] = UnpackedEntry{kind, mode};
    }

    Result<void> unpack_entry(archive* reader, archive* writer, archive_entry* entry)
    {
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        KORVANE_TRY_ASSIGN(path, bundle_path(name));

        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        const bool is_hardlink = hardlink != nullptr;
        if (path->empty()) {
            // The top directory itself: nothing to write (the extraction
            // directory stands for it).
            if (type != AE_IFDIR || is_hardlink) return refuse(messages::entry_not_in_top, name);
            return {};
        }
        if (!is_hardlink && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
            return refuse(messages::entry_special, name);
        if (archive_entry_mode(entry) & (S_ISUID | S_ISGID)) return refuse(messages::entry_setid, name);
        const std::uint64_t size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                       ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                       : 0;
        // A hard link with data of its own would rewrite the file it names.
        if (is_hardlink && size > 0) return refuse(messages::hardlink_with_data, name);
        if (size > m_limits.file_bytes)
            return fail(fmt::format(messages::file_too_large, text::line_for_log(name), m_limits.file_bytes));
        if (size > m_limits.total_bytes - m_total_bytes)
            return fail(fmt::format(messages::unpacked_too_large, m_limits.total_bytes));
        m_total_bytes += size;
        KORVANE_TRY(check_parents(writer, name, *path));

        const std::string relative = join(*path);
        Kind kind = type == AE_IFDIR ? Kind::directory : type == AE_IFLNK ? Kind::symlink : Kind::file;
        if (is_hardlink) kind = Kind::file;
        if (const auto it = m_made.find(relative); it != m_made.end()) {
            if (!(it->second == Kind::directory && kind == Kind::directory))
                return refuse(messages::entry_replaces, name);
        }

        std::optional<std::string> hardlink_target;
        const FileRecord* linked = nullptr;
        std::string symlink_target;
        if (is_hardlink) {
            if (*hardlink == '\0') return refuse(messages::hardlink_without_name, name);
            const auto target_relative = hardlink_path(hardlink);
            const auto it = target_relative ? m_files.find(*target_relative) : m_files.end();
            if (it == m_files.end())
                return fail(
                    fmt::format(messages::hardlink_outside, text::line_for_log(name), text::line_for_log(hardlink)));
            linked = &it->second;
            hardlink_target = (m_into / *target_relative).native();
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || *target == '\0') return refuse(messages::symlink_empty, name);
            const std::vector<std::string> parent(path->begin(), path->end() - 1);
            if (!target_stays_inside(m_links, parent, target)) return refuse(messages::symlink_outside, name);
            m_links.emplace(relative, Link{target, name});
            symlink_target = target;
        }

        m_made[relative] = kind;
        const unsigned mode = linked ? linked->mode : installed_mode(kind, archive_entry_perm(entry));
        const std::string full = (m_into / relative).native();
        archive_entry_set_pathname(entry, full.c_str());
        if (hardlink_target) archive_entry_set_hardlink(entry, hardlink_target->c_str());
        archive_entry_set_perm(entry, mode);
        // Ownership is never restored: the bundle belongs to whoever installs it.
        archive_entry_set_uid(entry, ::geteuid());
        archive_entry_set_gid(entry, ::getegid());

        const auto write_failed = [&](archive* which) {
            return fail(
                fmt::format(messages::unpack_failed, text::line_for_log(name), m_into.native(), write_reason(which)));
        };
        if (writer && archive_write_header(writer, entry) != ARCHIVE_OK) return write_failed(writer);
        FileRecord written{mode, size, {}};
        if (kind == Kind::file && !is_hardlink) {
            // The listing takes the bytes as they are read from the archive.
            std::optional<Sha256> sha;
            if (m_pass == Pass::list) sha.emplace();
            const bool is_marker = relative == bundle_marker_file && size <= bundle_marker_max_size;
            std::string marker;
            std::uint64_t position = 0;
            const void* block = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int status = size > 0 ? archive_read_data_block(reader, &block, &length, &offset) : ARCHIVE_EOF;
                if (status == ARCHIVE_EOF) break;
                if (status < ARCHIVE_WARN) {
                    const char* reason = archive_error_string(reader);
                    return fail(fmt::format(messages::archive_unreadable, reason ? reason : "unknown error"));
                }
                if (offset < 0 || static_cast<std::uint64_t>(offset) < position ||
                    static_cast<std::uint64_t>(offset) > size || length > size - static_cast<std::uint64_t>(offset))
                    return fail(fmt::format(messages::archive_unreadable, "a file's data lies outside its size"));
                const std::string_view data(static_cast<const char*>(block), length);
                if (sha) {
                    // A sparse file's holes read as zeros.
                    hash_zeros(*sha, static_cast<std::uint64_t>(offset) - position);
                    sha->update(data);
                }
                if (is_marker) marker.append(data);
                position = static_cast<std::uint64_t>(offset) + length;
                if (writer && archive_write_data_block(writer, block, length, offset) != ARCHIVE_OK)
                    return write_failed(writer);
            }
            if (sha) {
                hash_zeros(*sha, size - position);
                KORVANE_TRY_ASSIGN(hex, sha->hex());
                written.sha256 = std::move(*hex);
            }
            if (is_marker) {
                marker.resize(static_cast<std::size_t>(size), '\0');
                m_result.marker = std::move(marker);
            }
        }
        if (writer && archive_write_finish_entry(writer) != ARCHIVE_OK) return write_failed(writer);

        if (linked) written = *linked;
        if (m_pass == Pass::list) {
            switch (kind) {
            case Kind::directory:
                m_listing.directory(relative, mode);
                break;
            case Kind::symlink:
                m_listing.symlink(relative, symlink_target);
                break;
            case Kind::file:
                m_listing.file(relative, written.mode, written.size, written.sha256);
                break;
            }
        }
        if (kind == Kind::file) m_files[relative] = std::move(written);
        record(relative, kind, mode);
        return {};
    }

    static void hash_zeros(Sha256& sha, std::uint64_t count)
    {
        static constexpr std::array<std::uint8_t, 64 * 1024> zeros{};
        while (count > 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
            sha.update(std::span(zeros.data(), piece));
            count -= piece;
        }
    }

    static constexpr unsigned implied_directory_mode = 0755;
    static constexpr std::string_view dot_top = ".";

    fs::path m_into;
    UnpackLimits m_limits;
    Pass m_pass;
    std::uint64_t m_entries = 0;
    std::uint64_t m_total_bytes = 0;
    std::optional<std::string> m_top;
    std::map<std::string, Kind, std::less<>> m_made;
    std::map<std::string, FileRecord, std::less<>> m_files;
    Links m_links;
    UnpackedBundle m_result;
    TreeListing m_listing;
};

}  // namespace

unsigned installed_mode(UnpackedEntry::Kind kind, unsigned archive_mode)
{
    // Never writable by group or others, never setuid, setgid or sticky;
    // a file is executable when the archive gives it any execute bit.
    if (kind == UnpackedEntry::Kind::directory || (archive_mode & 0111U) != 0) return archive_mode & 0755U;
    return archive_mode & 0644U;
}

Result<UnpackedBundle> unpack_bundle_archive(std::span<const std::uint8_t> archive, const fs::path& into,
                                             const UnpackOptions& options)
{
    return Unpacker(into, options, Unpacker::Pass::unpack).run(archive);
}

Result<TreeListing> list_bundle_archive(std::span<const std::uint8_t> archive, const UnpackOptions& options)
{
    Unpacker lister({}, options, Unpacker::Pass::list);
    KORVANE_TRY(lister.run(archive));
    return lister.take_listing();
}

Result<void> check_bundle_contents(const UnpackedBundle& bundle, std::string_view identifier)
{
    const auto refuse_bundle = [](std::string_view reason) {
        return fail(fmt::format(messages::not_a_bundle, reason));
    };
    const auto executable_file = [&](std::string_view name) {
        const auto it = bundle.entries.find(name);
        return it != bundle.entries.end() && it->second.kind == UnpackedEntry::Kind::file &&
               (it->second.mode & 0100U) != 0;
    };
    if (!executable_file(launcher_name)) return refuse_bundle(fmt::format(messages::bundle_lacks, launcher_name));
    if (!bundle.marker) return refuse_bundle(fmt::format(messages::bundle_lacks_marker, bundle_marker_file));
    const nlohmann::json marker = nlohmann::json::parse(*bundle.marker, nullptr, false);
    const auto field = [&](std::string_view key) -> std::optional<std::string> {
        if (!marker.is_object()) return std::nullopt;
        const auto it = marker.find(key);
        if (it == marker.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto marked_identifier = field("identifier");
    if (!marked_identifier || *marked_identifier != identifier)
        return refuse_bundle(fmt::format(messages::bundle_foreign_marker, bundle_marker_file, identifier));
    const auto application = field("executable");
    if (!application || application->empty() || *application == "." || *application == ".." ||
        application->find('/') != std::string::npos || *application == launcher_name)
        return refuse_bundle(fmt::format(messages::bundle_marker_without_app, bundle_marker_file));
    if (!executable_file(*application))
        return refuse_bundle(fmt::format(messages::bundle_lacks, text::line_for_log(*application)));
    return {};
}

}  // namespace korvane::update
