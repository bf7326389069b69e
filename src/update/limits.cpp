// The build-time caps on an update (generated settings header).

#include "build_settings.hpp"
#include "update/limits.hpp"

namespace korvane::update {

UnpackLimits default_unpack_limits()
{
    return UnpackLimits{build::update_max_unpacked_bytes, build::update_max_entries, build::update_max_file_bytes};
}

std::uint64_t default_archive_download_limit()
{
    return build::update_max_archive_bytes;
}

}  // namespace korvane::update
