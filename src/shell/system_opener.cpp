/*
 * Starts the program that opens a web address. system_opener builds the spawning opener, which
 * looks the program up, trims the environment and spawns it. When a BackgroundOpener wraps an
 * opener, its failure to start goes to standard error through open_in_browser instead of back to
 * the caller.
 */
#include "shell/system_opener.hpp"

#include "shell/messages.hpp"
#include "system/spawn.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace korvane::shell {
namespace {

constexpr const char* linux_opener = "xdg-open";

}  // namespace

Result<void> SpawningOpener::open(const url::Url& target)
{
    KORVANE_TRY_ASSIGN(path, system::find_program(m_program));
    const std::string arguments[] = {m_program, target.href()};
    const auto environment = system::environment_without(m_withheld);
    KORVANE_TRY(system::spawn(*path, arguments, {.environment = environment}));
    return {};
}

Result<void> BackgroundOpener::open(const url::Url& target)
{
    try {
        // The lambda holds its own copy of the shared pointer and of the URL, since the detached
        // thread may outlive both this object and the caller's URL.
        std::thread([inner = m_inner, target] { open_in_browser(target, *inner); }).detach();
    } catch (const std::system_error& failure) {
        return fail(failure.code().message());
    }
    return {};
}

std::shared_ptr<SystemOpener> system_opener(std::vector<std::string> withheld)
{
    return std::make_shared<SpawningOpener>(linux_opener, std::move(withheld));
}

void open_in_browser(const url::Url& target, SystemOpener& opener)
{
    if (auto opened = opener.open(target); !opened) {
        const std::string line = fmt::format(messages::open_failure, target.href(), opened.error().description);
        // Written as plain bytes, so percent escapes in the URL are not read as printf
        // conversions.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace korvane::shell
