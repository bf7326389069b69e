#pragma once

// A directory removed, with everything in it, when its owner goes.
// mkdtemp(3) and a walk that never follows symbolic links; the same calls
// exist on macOS (there $TMPDIR is the per-user temporary directory).

#include "error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::system {

// Removes `path` and everything in it, never following symbolic links; errors
// are ignored. A directory its owner may not write (an update archive may
// carry one) is opened up for the owner first, so that a user, not only root,
// can empty it.
void remove_tree(const std::filesystem::path& path);

// Six random letters and digits (from the system's random source), for a
// name of one's own among others, as mkdtemp picks them.
std::string random_suffix();

class TempDir {
public:
    // A new, owner-only directory named prefix + six random characters in
    // `parent` (the system's temporary directory when empty).
    static Result<TempDir> create(std::string_view prefix, const std::filesystem::path& parent = {});
    // Takes ownership of an existing directory: it is removed on scope exit.
    static TempDir adopt(std::filesystem::path path);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }
    // Removes the directory now (nothing happens later); errors are ignored
    // as on scope exit.
    void remove();
    // Keeps the directory: it is no longer removed.
    std::filesystem::path release();

private:
    explicit TempDir(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

}  // namespace korvane::system
