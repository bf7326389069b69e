#pragma once

// The atomic exchange of two paths on one file system: afterwards each name
// refers to what the other referred to, with no moment at which either name
// is missing.
//
// Linux: renameat2(RENAME_EXCHANGE) (Linux 3.15; file systems opt in).
// macOS: renamex_np(a, b, RENAME_SWAP).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvane::system {

enum class ExchangeFailure {
    // The kernel or the file system cannot exchange (EINVAL, ENOSYS): a
    // caller may fall back to moving in two steps.
    not_supported,
    // Any other reason (EACCES, EPERM, EXDEV, ENOENT, ...), in `code`.
    failed,
};

struct ExchangeError {
    ExchangeFailure kind = ExchangeFailure::failed;
    std::error_code code;
    // The system's one-line description.
    std::string description() const { return code.message(); }
};

std::expected<void, ExchangeError> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// The classification alone, for an error number from the exchange call.
ExchangeError classify_exchange_error(int error_number);

}  // namespace korvane::system
