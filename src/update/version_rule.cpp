/*
 * Compares parsed versions and trims version text before it is parsed; equal versions are no
 * update in either mode, and "v" alone becomes empty.
 */
#include "update/version_rule.hpp"

namespace korvane::update {

bool is_update(const config::SemVer& current, const config::SemVer& announced, AllowDowngrades allow)
{
    if (allow == AllowDowngrades::yes) return announced != current;
    return config::compare_with_build(announced, current) == std::strong_ordering::greater;
}

std::string_view without_leading_v(std::string_view text)
{
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

}  // namespace korvane::update
