#include "update/version_rule.hpp"

namespace korvane::update {

bool is_update(const config::SemVer& current, const config::SemVer& announced, AllowDowngrades allow)
{
    if (allow == AllowDowngrades::yes)
        return announced != current;
    return config::compare_with_build(announced, current) == std::strong_ordering::greater;
}

} // namespace korvane::update
