// The feed's manifest reader on arbitrary bytes: never crashes, and what it
// accepts is internally consistent.
#include "update/client.hpp"
#include "update/manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvane::update;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto manifest = read_manifest(body);
    if (!manifest) return 0;
    // The canonical version text reads back as the same version.
    const auto again = parse_announced_version(manifest->version.text());
    if (!again || !(*again == manifest->version)) std::abort();
    if (manifest->pub_date) {
        const auto date = parse_rfc3339(manifest->pub_date->text());
        if (!date || date->text() != manifest->pub_date->text()) std::abort();
    }
    for (const Target* platform : {&macos_x86_64, &linux_x86_64}) (void)select_archive(*manifest, *platform);
    return 0;
}
