/*
 * Swaps two paths with a single renameat2 call and sorts a failure by its errno, so that a caller
 * can decide whether another method is worth trying.
 */
#include "system/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace korvane::system {

ExchangeError classify_exchange_error(int error_number)
{
    const bool unsupported = error_number == EINVAL || error_number == ENOSYS;
    return ExchangeError{unsupported ? ExchangeFailure::not_supported : ExchangeFailure::failed,
                         std::error_code(error_number, std::generic_category())};
}

std::expected<void, ExchangeError> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b)
{
    // Both names must already exist; a missing one gives ENOENT, which counts as failed.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    return std::unexpected(classify_exchange_error(errno));
}

}  // namespace korvane::system
