#include "config/shell_config.hpp"

namespace korvane::config {

Identity make_identity(std::string_view version_text)
{
    return Identity{
        .product_name = std::string(product_name),
        .version = std::string(version_text),
        .identifier = std::string(app_identifier),
    };
}

LocalContent make_local_content()
{
    return LocalContent{
        .frontend_directory = std::string(frontend_directory),
        .development_server_url = std::nullopt,
    };
}

ShellConfig make_shell_config(std::string_view version_text)
{
    // Identity, then local content; the members are initialised in
    // declaration order, which follows that order.
    return ShellConfig{
        .identity = make_identity(version_text),
        .local_content = make_local_content(),
        .default_window_icon = default_window_icon(),
    };
}

}  // namespace korvane::config
