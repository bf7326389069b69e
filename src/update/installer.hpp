#pragma once

// Replacing the installed bundle with the one inside a verified update
// archive, while the application keeps running.
//
// The archive is verified again and unpacked into a fresh extraction
// directory on the bundle's file system; then the two directories are
// exchanged atomically. Where the file system cannot exchange, the bundle is
// moved in two steps (aside into a backup directory, then the new one into
// place); where the user lacks permission, an administrator-authorised
// script installs a checked copy of the unpacked tree, made in a directory
// of its own, in two steps. When the replacement fails and the old
// bundle cannot be put back, it is moved aside under a "(previous version)"
// name and the failure says where.
//
// Crash safety: until the exchange the bundle is untouched; the exchange is
// one system call. Work directories carry fixed name prefixes and are locked
// (flock) while an install uses them, so the next install removes those a
// killed one left behind (except a backup that holds a previous bundle).
//
// After a replacement the old bundle lies in the work directories. Removing
// it takes about as long as the unpacking did and nobody waits for it, so an
// install may leave that to its caller (OldBundle): the directories stay
// locked until then, and a removal that is killed or fails leaves them to the
// next install's clean-up.

#include "error.hpp"
#include "system/exchange.hpp"
#include "system/file_lock.hpp"
#include "config/shell_config.hpp"
#include "update/unpack.hpp"
#include "update/verify.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::update {

inline constexpr std::string_view backup_prefix = "korvane-update-backup-";
inline constexpr std::string_view extraction_prefix = "korvane-update-new-";
// The administrator-authorised replacement's own directory, beside the
// bundle (made and removed by root).
inline constexpr std::string_view staging_prefix = "korvane-update-staging-";
// Where the two-step move parks the running bundle, inside the backup directory.
inline constexpr std::string_view backup_bundle_name = "current_app";
// Its name there once the new bundle is in place: only garbage, which a
// clean-up may remove (unlike a parked bundle, which may be the only copy).
inline constexpr std::string_view replaced_bundle_name = "replaced_app";

// The steps an install has completed, in order (for observers and tests).
enum class InstallStep {
    verified,
    work_directories_created,
    unpacked,
    permissions_set,
    synced,
    replaced,
    cleaned_up,  // the work directories removed (not reached when the old bundle is left to the caller)
};

// Every change the install makes on disk, so that tests can inject
// failures (EXDEV, EINVAL, EACCES, ENOSPC, ...) by wrapping the real one.
class InstallFileSystem {
public:
    virtual ~InstallFileSystem() = default;
    // mkdir with mode 0700; EEXIST when the name is taken.
    virtual std::error_code create_directory(const std::filesystem::path& path);
    virtual Result<UnpackedBundle> unpack(std::span<const std::uint8_t> archive, const std::filesystem::path& into);
    virtual std::error_code set_permissions(const std::filesystem::path& path, std::filesystem::perms perms);
    virtual std::expected<void, system::ExchangeError> exchange(const std::filesystem::path& a,
                                                                const std::filesystem::path& b);
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Runs argv (no shell of our own) and waits; the exit status, or an error
    // when it could not be started.
    virtual Result<int> run_privileged(const std::vector<std::string>& argv);
    // Removes the tree at `path` (a work directory after the replacement); an
    // error when something of it is still there.
    virtual Result<void> remove_tree(const std::filesystem::path& path);
};

// The old bundle after a replacement, still in the install's work
// directories, which stay locked until it is removed. Removed at the latest
// when it is destroyed.
class OldBundle {
public:
    OldBundle() = default;
    OldBundle(InstallFileSystem& files, std::vector<system::LockedFile> directories);
    OldBundle(OldBundle&& other) noexcept;
    OldBundle& operator=(OldBundle&& other) noexcept;
    ~OldBundle();

    // Removes the work directories and releases them. On a failure what is
    // left is released as well, for the next install's clean-up to remove.
    Result<void> remove();
    // The work directories still to remove.
    std::vector<std::filesystem::path> paths() const;

private:
    InstallFileSystem* m_files = nullptr;
    std::vector<system::LockedFile> m_directories;
};

struct InstallOptions {
    // The administrator prompt; tests put a recording stand-in here.
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    // First candidate for the work directories; unset: the system's
    // temporary directory ($TMPDIR, else /tmp).
    std::optional<std::filesystem::path> temp_directory;
    // Second place the rescue tries for the previous bundle; unset: $HOME.
    std::optional<std::filesystem::path> home;
    // The identifier the new bundle's marker must name.
    std::string app_identifier = std::string(config::app_identifier);
    // Unset: the real file system.
    InstallFileSystem* file_system = nullptr;
    // Called after each completed step.
    std::function<void(InstallStep)> on_step;
};

// Installs `archive` over the bundle at `bundle_location`, after verifying it
// with `verify_request` (the same checks, and failures, as the download), and
// removes the old bundle.
Result<void> install_bundle(const std::filesystem::path& bundle_location, std::span<const std::uint8_t> archive,
                            const VerifyRequest& verify_request, const InstallOptions& options = {});

// The same, but the install ends with the replacement: the old bundle is
// handed back for its caller to remove when it suits (`options.file_system`
// must outlive it). A failed install leaves nothing, as install_bundle.
Result<OldBundle> install_bundle_leaving_old(const std::filesystem::path& bundle_location,
                                             std::span<const std::uint8_t> archive, const VerifyRequest& verify_request,
                                             const InstallOptions& options = {});

// The name the rescue gives the previous bundle: "Korvane.app" ->
// "Korvane (previous version).app", "korvane-desktop" -> "korvane-desktop
// (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle_location);

// Removes work directories in `base` that an install killed before its end
// left behind: our prefixes, owned by this user, not locked by a live
// install; a backup directory that still holds a bundle is kept.
void remove_stale_work_directories(const std::filesystem::path& base);

}  // namespace korvane::update
