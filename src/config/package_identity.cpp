/*
 * Joins the compiled-in name and texts with a version parsed from the given text; if parsing
 * fails, no identity is made.
 */
#include "config/package_identity.hpp"

#include "config/shell_config.hpp"

namespace korvane::config {

Result<PackageIdentity> make_package_identity(std::string_view version_text)
{
    KORVANE_TRY_ASSIGN(version, parse_semver(version_text));
    return PackageIdentity{
        .name = std::string(product_name),
        .version = std::move(*version),
        .authors = "",
        .description = std::string(package_description),
        .package_name = std::string(package_name),
    };
}

}  // namespace korvane::config
