// Apart from local_socket.cpp: the launcher links only the connecting side,
// and this side brings the file-system library with it.

#include "system/local_socket.hpp"

#include "system/temp_dir.hpp"

#include <cerrno>
#include <cstring>

#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace korvane::system {

Result<LocalListener> listen_owner_only(const std::string& path)
{
    const std::filesystem::path place(path);
    // Created in the target's own directory because rename cannot cross file systems.
    KORVANE_TRY_ASSIGN(private_directory, TempDir::create(".korvane-bind-", place.parent_path()));
    const std::string staged = (private_directory->path() / "s").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The staged path is the one bound, so its length counts here and not that of `path`; the
    // extra 1 is for the terminating zero.
    if (staged.size() + 1 > sizeof(address.sun_path)) return fail(describe_error(ENAMETOOLONG));
    std::memcpy(address.sun_path, staged.c_str(), staged.size() + 1);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return fail(describe_error(errno));
    // Mode and listening state are settled before the rename, so a client that finds the final
    // name can already connect.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(staged.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(listener.get(), SOMAXCONN) != 0)
        return fail(describe_error(errno));
    // Rename keeps device and inode, so the identity taken here still fits afterwards; taken from
    // `path` later, it could be that of a replacement.
    const auto file = identity_at(staged);
    if (!file) return fail(describe_error(errno));
    if (::rename(staged.c_str(), path.c_str()) != 0) return fail(describe_error(errno));
    return LocalListener{std::move(listener), *file};
}

}  // namespace korvane::system
