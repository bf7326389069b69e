#include "update/installer.hpp"

#include "update/privileged_script.hpp"
#include "update/messages.hpp"
#include "update/unpack.hpp"
#include "system/file_lock.hpp"
#include "system/files.hpp"
#include "system/mount.hpp"
#include "system/spawn.hpp"
#include "system/temp_dir.hpp"
#include "text/log_line.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

bool is_permission_error(const std::error_code& code)
{
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code == std::errc::read_only_file_system;
}

// A directory held open and locked for as long as an install uses it, so
// that another install can tell it is in use.
using LockedDirectory = system::LockedFile;
using system::random_suffix;

// The system's error, kept as a code so that a missing permission can be
// told apart.
struct WorkDirectoryError {
    std::error_code code;
    std::string description;
};

std::expected<LockedDirectory, WorkDirectoryError> create_work_directory(InstallFileSystem& files, const fs::path& base,
                                                                         std::string_view prefix)
{
    const auto failed = [](std::error_code code) { return std::unexpected(WorkDirectoryError{code, code.message()}); };
    std::error_code code;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path path = base / (std::string(prefix) + random_suffix());
        code = files.create_directory(path);
        if (code == std::errc::file_exists) continue;
        if (code) return failed(code);
        // Between mkdir and the lock another install's clean-up may take
        // the new, unlocked directory for a stale one: then try a new name.
        auto locked = LockedDirectory::lock_directory(path);
        if (!locked) {
            code = locked.error();
            if (code == std::errc::no_such_file_or_directory || code == std::errc::operation_would_block) continue;
            std::error_code ignored;
            fs::remove_all(path, ignored);
            return failed(code);
        }
        if (!locked->still_at_its_path()) continue;
        return std::move(*locked);
    }
    return failed(code);
}

fs::path default_temp_directory()
{
    std::error_code code;
    fs::path path = fs::temp_directory_path(code);
    return code ? fs::path("/tmp") : path;
}

bool exists_no_follow(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class Install {
public:
    Install(const fs::path& bundle, const InstallOptions& options, InstallFileSystem& files)
        : m_bundle(bundle), m_options(options), m_files(files)
    {}

    Result<void> run(std::span<const std::uint8_t> archive, const VerifyRequest& request)
    {
        KORVANE_TRY(verify(archive, request));
        m_archive = archive;
        step(InstallStep::verified);

        // The bundle must be there to be replaced (a missing one sets the
        // code too).
        std::error_code code;
        if (!fs::exists(fs::status(m_bundle, code)) || code) return fail(code.message());
        const auto bundle_mount = system::mount_of_directory(m_bundle);

        // The work base: on the bundle's mount (not only its device: a bind
        // mount shares the device and still refuses a rename across it),
        // with no link in its path (the unpacker refuses to write through
        // links).
        const fs::path temp = m_options.temp_directory.value_or(default_temp_directory());
        const fs::path candidates[] = {temp, m_bundle.parent_path()};
        std::optional<fs::path> base;
        for (const fs::path& candidate : candidates) {
            if (candidate.empty() || !bundle_mount) continue;
            const auto mount = system::mount_of_directory(candidate);
            if (!mount || !mount->same_mount(*bundle_mount)) continue;
            fs::path resolved = fs::canonical(candidate, code);
            if (code) continue;
            base = std::move(resolved);
            break;
        }
        if (!base) return fail(std::string(messages::not_same_mount));
        // A killed install may have worked in either place.
        for (const fs::path& candidate : candidates)
            if (!candidate.empty()) remove_stale_work_directories(candidate);

        auto backup = create_work_directory(m_files, *base, backup_prefix);
        if (!backup && (backup.error().code == std::errc::permission_denied ||
                        backup.error().code == std::errc::operation_not_permitted)) {
            // The bundle's folder is not ours to write and the temporary
            // directory is another file system: only an administrator can
            // replace the bundle, and that copies the tree anyway, so unpack
            // where we can.
            fs::path resolved = fs::canonical(temp, code);
            if (!code && resolved != *base) {
                base = std::move(resolved);
                m_needs_administrator = true;
                backup = create_work_directory(m_files, *base, backup_prefix);
            }
        }
        if (!backup) return fail(backup.error().description);
        m_backup = std::move(*backup);
        auto extraction = create_work_directory(m_files, *base, extraction_prefix);
        if (!extraction) return finish(fail(extraction.error().description));
        m_extraction = std::move(*extraction);
        step(InstallStep::work_directories_created);

        auto unpacked = m_files.unpack(archive, m_extraction.path());
        if (!unpacked) return finish(std::unexpected(unpacked.error()));
        step(InstallStep::unpacked);
        // A tree without the launcher, the app or our marker would leave
        // nothing that starts, and so nothing that could update again.
        if (auto complete = check_bundle_contents(*unpacked, m_options.app_identifier); !complete)
            return finish(complete);
        if (const auto perms = m_files.set_permissions(m_extraction.path(), static_cast<fs::perms>(extraction_mode));
            perms)
            return finish(fail(perms.message()));
        step(InstallStep::permissions_set);
        if (const auto synced = m_extraction.sync_file_system(); synced) return finish(fail(synced.message()));
        step(InstallStep::synced);

        auto replaced = m_needs_administrator ? privileged() : replace();
        if (!replaced) return finish(replaced);
        step(InstallStep::replaced);
        // So that file managers and desktop caches see the change; its
        // outcome does not matter.
        (void)system::touch(m_bundle);
        return finish({});
    }

private:
    // pkexec's status when it found no authentication agent or the system
    // refused (126: the user dismissed the prompt).
    static constexpr int pkexec_not_authorized = 127;
    static constexpr unsigned extraction_mode = 0755;

    void step(InstallStep s)
    {
        if (m_options.on_step) m_options.on_step(s);
    }

    fs::path backup_bundle() const { return m_backup.path() / backup_bundle_name; }

    Result<void> replace()
    {
        const fs::path& extraction = m_extraction.path();
        auto exchanged = m_files.exchange(extraction, m_bundle);
        if (exchanged) return {};
        if (exchanged.error().kind == system::ExchangeFailure::failed && is_permission_error(exchanged.error().code))
            return privileged();

        // Two steps: the bundle aside, the new one into its place.
        if (const auto aside = m_files.rename(m_bundle, backup_bundle()); aside) {
            if (is_permission_error(aside)) return privileged();
            return rescue(aside);
        }
        if (const auto into = m_files.rename(extraction, m_bundle); into) {
            (void)m_files.rename(backup_bundle(), m_bundle);
            if (is_permission_error(into)) return privileged();
            return rescue(into);
        }
        return {};
    }

    // What an administrator-authorised replacement may install: the digest
    // of the verified archive's listing, taken again from its bytes in our
    // memory by the unpack's own walk, never from the files, which any
    // process of this user could rewrite meanwhile. Taken only when the
    // prompt is needed, so that other installs do not pay for the hashing.
    Result<std::string> listing_digest() const
    {
        KORVANE_TRY_ASSIGN(listing, list_bundle_archive(m_archive));
        listing->directory("", extraction_mode);
        return listing->digest();
    }

    // Root copies the unpacked tree into a staging directory of its own
    // beside the bundle, checks the copy against the digest and moves only
    // that copy into place; the old bundle is parked in the staging
    // directory meanwhile.
    Result<void> privileged()
    {
        const auto digest = listing_digest();
        // A failed two-step move may have left the old bundle in our backup.
        if (!digest) return rescue(digest.error().description, {backup_bundle()});
        const fs::path parent = m_bundle.has_filename() ? m_bundle.parent_path() : m_bundle.parent_path().parent_path();
        const fs::path staging = parent / (std::string(staging_prefix) + random_suffix());
        const auto argv = linux_privileged_command(
            m_options.pkexec, linux_privileged_script(m_extraction.path(), m_bundle, staging, *digest));
        const auto status = m_files.run_privileged(argv);
        if (status && *status == 0) return {};
        // A prompt that could not be shown is not one the user cancelled.
        std::string reason(messages::move_failed);
        if (!status) {
            reason = fmt::format(messages::prompt_not_started, text::line_for_log(m_options.pkexec.native()),
                                 status.error().description);
        } else if (*status == pkexec_not_authorized) {
            reason = std::string(messages::prompt_not_authorized);
        }
        // A failed two-step move before the prompt may have left the old
        // bundle in our own backup directory.
        return rescue(reason, {staging / backup_bundle_name, backup_bundle()});
    }

    Result<void> rescue(std::error_code failure) { return rescue(failure.message(), {backup_bundle()}); }

    // `parked`: where the old bundle may be when it is not at its place;
    // `failure`: the description when nothing needs rescuing.
    Result<void> rescue(const std::string& failure, const std::vector<fs::path>& parked)
    {
        const auto nothing_rescued = [&]() -> Result<void> { return fail(failure); };
        if (exists_no_follow(m_bundle)) return nothing_rescued();
        const auto old = std::find_if(parked.begin(), parked.end(), exists_no_follow);
        if (old == parked.end()) return nothing_rescued();

        const std::string name = previous_version_name(m_bundle);
        std::vector<fs::path> places{m_bundle.parent_path()};
        if (m_options.home) {
            places.push_back(*m_options.home);
        } else if (const char* home = std::getenv("HOME"); home && *home) {
            places.emplace_back(home);
        }
        for (const fs::path& place : places) {
            const fs::path target = place / name;
            if (exists_no_follow(target)) continue;
            if (!m_files.rename(*old, target)) return fail(fmt::format(messages::previous_left_at, target.native()));
        }
        m_keep_backup = *old == backup_bundle();
        return fail(fmt::format(messages::previous_left_at, old->native()));
    }

    // Removes the work directories (the backup only when it holds no
    // previous bundle) and passes `result` on.
    Result<void> finish(Result<void> result)
    {
        if (!m_extraction.path().empty()) system::remove_tree(m_extraction.path());
        if (!m_backup.path().empty() && !m_keep_backup) system::remove_tree(m_backup.path());
        if (result) step(InstallStep::cleaned_up);
        return result;
    }

    fs::path m_bundle;
    const InstallOptions& m_options;
    InstallFileSystem& m_files;
    LockedDirectory m_backup;
    LockedDirectory m_extraction;
    bool m_keep_backup = false;
    // The bundle's folder is not writable and the work directories lie on
    // another file system: straight to the administrator.
    bool m_needs_administrator = false;
    std::span<const std::uint8_t> m_archive;  // verified
};

}  // namespace

std::error_code InstallFileSystem::create_directory(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0700) != 0) return last_error();
    return {};
}

Result<UnpackedBundle> InstallFileSystem::unpack(std::span<const std::uint8_t> archive, const fs::path& into)
{
    return unpack_bundle_archive(archive, into);
}

std::error_code InstallFileSystem::set_permissions(const fs::path& path, fs::perms perms)
{
    if (::chmod(path.c_str(), static_cast<mode_t>(perms)) != 0) return last_error();
    return {};
}

std::expected<void, system::ExchangeError> InstallFileSystem::exchange(const fs::path& a, const fs::path& b)
{
    return system::exchange_paths(a, b);
}

std::error_code InstallFileSystem::rename(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

Result<int> InstallFileSystem::run_privileged(const std::vector<std::string>& argv)
{
    if (argv.empty()) return fail("nothing to start");
    // The prompt may need the terminal the application was started from.
    KORVANE_TRY_ASSIGN(ended, system::spawn(argv.front(), argv,
                                            {.mode = system::SpawnMode::waited,
                                             .streams = system::StandardStreams::inherited,
                                             .environment = std::nullopt}));
    return ended->exit_status;
}

std::string previous_version_name(const fs::path& bundle_location)
{
    fs::path name = bundle_location.filename();
    if (name.empty()) name = bundle_location.parent_path().filename();
    const std::string stem = name.stem().native();
    const std::string extension = name.extension().native();
    // A name that is all extension (".hidden") has no extension to keep.
    if (stem.empty()) return name.native() + std::string(messages::previous_version_suffix);
    return stem + std::string(messages::previous_version_suffix) + extension;
}

void remove_stale_work_directories(const fs::path& base)
{
    std::error_code code;
    fs::directory_iterator it(base, code);
    if (code) return;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().native();
        const bool is_backup = name.starts_with(backup_prefix);
        if (!is_backup && !name.starts_with(extraction_prefix)) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto locked = LockedDirectory::lock_directory(entry.path());
        if (!locked) continue;  // in use by a live install
        // A backup that still holds a bundle may be the only copy of the
        // previous version (a rescue that could not move it out).
        if (is_backup && exists_no_follow(entry.path() / backup_bundle_name)) continue;
        system::remove_tree(entry.path());
    }
}

Result<void> install_bundle(const fs::path& bundle_location, std::span<const std::uint8_t> archive,
                            const VerifyRequest& verify_request, const InstallOptions& options)
{
    InstallFileSystem real;
    InstallFileSystem& files = options.file_system ? *options.file_system : real;
    return Install(bundle_location, options, files).run(archive, verify_request);
}

}  // namespace korvane::update
