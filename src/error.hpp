#pragma once

#include <expected>
#include <string>
#include <utility>

namespace korvane {

// A failure as a value: one line that travels up unchanged to the one place
// that reports it.
struct Error {
    std::string description;

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("...")` in functions returning Result<T>.
inline std::unexpected<Error> fail(std::string description)
{
    return std::unexpected<Error>(Error{std::move(description)});
}

}  // namespace korvane

// The one way to pass a failure up. In a function returning Result<U> (or
// any std::expected with the same error type):
//
//     KORVANE_TRY(write_marker(dir));                 // a Result<void>, or a value not needed
//     KORVANE_TRY_ASSIGN(manifest, read_manifest(body));  // then *manifest, manifest->...
//
// On failure both return the error unchanged. Macros rather than a function:
// only a macro can return from its caller, and a statement expression is not
// standard C++.
#define KORVANE_TRY(...)                                                                                               \
    do {                                                                                                               \
        if (auto korvane_try_result = (__VA_ARGS__); !korvane_try_result)                                              \
            return std::unexpected(std::move(korvane_try_result).error());                                             \
    } while (false)

#define KORVANE_TRY_ASSIGN(name, ...)                                                                                  \
    auto name = (__VA_ARGS__);                                                                                         \
    if (!name) return std::unexpected(std::move(name).error())
