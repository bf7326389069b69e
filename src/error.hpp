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
