#include "system/temp_dir.hpp"

#include "system/unique_fd.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <stdlib.h>

namespace korvane::system {

namespace fs = std::filesystem;

Result<TempDir> TempDir::create(std::string_view prefix, const fs::path& parent)
{
    fs::path base = parent;
    if (base.empty()) {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
        if (ec) return fail(ec.message());
    }
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(describe_error(errno));
    return TempDir(fs::path(std::move(pattern)));
}

TempDir TempDir::adopt(fs::path path)
{
    return TempDir(std::move(path));
}

TempDir::TempDir(TempDir&& other) noexcept : m_path(std::exchange(other.m_path, {}))
{}

TempDir& TempDir::operator=(TempDir&& other) noexcept
{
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
    // remove_all removes symbolic links themselves, never what they point to.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    m_path.clear();
}

fs::path TempDir::release()
{
    return std::exchange(m_path, {});
}

}  // namespace korvane::system
