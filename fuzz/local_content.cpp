// Whatever URL the web view asks for, the compiled-in table answers with the
// local page, status 200 and exactly the two headers.

#include "config/assets.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const config::AssetTable table = config::make_asset_table();
    static const std::string page = *table.read("/index.html");
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const auto response = config::serve_local_content(table, request, config::app_origin);
    if (response.status != 200 || response.body != page || response.headers.size() != 2) std::abort();
    if (response.headers[0].second != "text/html") std::abort();
    return 0;
}
