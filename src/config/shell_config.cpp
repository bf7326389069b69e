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

WindowDeclarations make_window_declarations()
{
    return WindowDeclarations{};
}

SecuritySettings make_security_settings()
{
    return SecuritySettings{};
}

PackagingSettings make_packaging_settings()
{
    return PackagingSettings{
        .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
        .minimum_macos_version = "10.13",
        .disk_image =
            DiskImageLayout{
                .window = Size{.width = 660, .height = 400},
                .application_icon = Position{.x = 180, .y = 170},
                .applications_link = Position{.x = 480, .y = 170},
            },
        .category = std::nullopt,
        .publisher = std::nullopt,
        .home_page = std::nullopt,
        .short_description = std::nullopt,
        .long_description = std::nullopt,
        .licence = std::nullopt,
    };
}

ShellConfig make_shell_config(std::string_view version_text)
{
    // Identity, local content, then the rest; the members are initialised in
    // declaration order, which follows that order.
    return ShellConfig{
        .identity = make_identity(version_text),
        .local_content = make_local_content(),
        .windows = make_window_declarations(),
        .security = make_security_settings(),
        .packaging = make_packaging_settings(),
        .default_window_icon = default_window_icon(),
    };
}

}  // namespace korvane::config
