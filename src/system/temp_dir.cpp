/*
 * Owns temporary directories and deletes them with their content. An instance with an empty path
 * owns nothing; moving from it, remove and release all leave it so, which makes each directory the
 * duty of a single owner. Destruction and move assignment go through remove, and that calls
 * remove_tree.
 */
#include "system/temp_dir.hpp"

#include "system/unique_fd.hpp"

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace korvane::system {

namespace fs = std::filesystem;

namespace {

// Gives the owner read, write and search on every directory of the tree,
// without following links (fchmodat's no-follow acts on the entry itself).
void open_up_directories(const fs::path& path)
{
    // Files and links end the recursion here. A directory is opened up before it is listed, since
    // listing needs those permissions: 0555 becomes 0755.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // One that cannot be opened up stays as it is, and so does its content.
    if ((st.st_mode & S_IRWXU) != S_IRWXU &&
        ::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(path, ignored)) open_up_directories(entry.path());
}

}  // namespace

void remove_tree(const fs::path& path)
{
    std::error_code code;
    fs::remove_all(path, code);
    if (!code) return;
    // Reached only after a first failure, so modes are changed only when plain removal was not
    // enough. The second result is dropped.
    open_up_directories(path);
    fs::remove_all(path, code);
}

std::string random_suffix()
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i) out += alphabet[pick(device)];
    return out;
}

Result<TempDir> TempDir::create(std::string_view prefix, const fs::path& parent)
{
    fs::path base = parent;
    if (base.empty()) {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
        if (ec) return fail(ec.message());
    }
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(describe_error(errno));
    return TempDir(fs::path(std::move(pattern)));
}

TempDir TempDir::adopt(fs::path path)
{
    return TempDir(std::move(path));
}

// Empties the source explicitly, because a moved-from path has no guaranteed value and its
// destructor would act on whatever remained.
TempDir::TempDir(TempDir&& other) noexcept : m_path(std::exchange(other.m_path, {}))
{}

TempDir& TempDir::operator=(TempDir&& other) noexcept
{
    // Without this check, self-assignment would delete the directory still in use.
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TempDir::~TempDir()
{
    remove();
}

void TempDir::remove()
{
    if (m_path.empty()) return;
    remove_tree(m_path);
    m_path.clear();
}

fs::path TempDir::release()
{
    return std::exchange(m_path, {});
}

}  // namespace korvane::system
