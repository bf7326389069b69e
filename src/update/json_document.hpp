#pragma once

// JSON text read into an nlohmann::json value, noting the keys that an object
// gives twice (the value keeps the last one) and refusing nesting beyond a
// fixed depth, so that a hostile feed can neither hide a second value behind
// a key nor exhaust the stack.

#include "error.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace korvane::update {

struct DuplicateKey {
    // Keys from the root to the object that holds the duplicate; objects
    // inside arrays are not tracked.
    std::vector<std::string> object_path;
    std::string key;
};

struct JsonDocument {
    nlohmann::json value;
    std::vector<DuplicateKey> duplicates;  // in document order
};

inline constexpr std::size_t max_json_depth = 64;

// The error is the parser's reason.
Result<JsonDocument> read_json(std::string_view text);

}  // namespace korvane::update
