// No message from a page gets anything but a refusal, and every refusal is
// one line of valid UTF-8 without control characters.

#include "shell/bridge.hpp"
#include "text/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const shell::BridgeContext context =
        shell::make_bridge_context(config::make_resolved_grants(), config::make_permission_catalog(), "main", "main");
    static const url::Url pages[] = {*url::parse("https://studio.korvane.app/"),
                                     *url::parse("korvane-app://localhost/index.html")};
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    for (const url::Url& page : pages) {
        const auto answer = shell::handle_bridge_message(message, page, context);
        if (answer.has_value()) std::abort();
        const std::string& text = answer.error().description;
        if (text.empty() || !text::is_valid_utf8(text)) std::abort();
        for (const unsigned char c : text) {
            if (c < 0x20 || c == 0x7F) std::abort();
        }
    }
    return 0;
}
