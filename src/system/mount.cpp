/*
 * Asks statx once for a directory's device and mount id; anything else, or a failed call, gives no
 * answer.
 */
#include "system/mount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace korvane::system {

std::optional<MountOf> mount_of_directory(const std::filesystem::path& path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    if (!(st.stx_mask & STATX_TYPE) || !S_ISDIR(st.stx_mode)) return std::nullopt;
    MountOf out;
    out.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    // The returned mask tells which fields were filled in, so an unsupported id stays unset
    // instead of reading as 0.
    if (st.stx_mask & STATX_MNT_ID) out.mount_id = st.stx_mnt_id;
    return out;
}

}  // namespace korvane::system
