#pragma once

// What the update feed knows this build by: operating system ("target"),
// processor ("arch") and kind of package ("bundle type"), and the keys
// looked up in a per-platform manifest, most specific first.

#include <array>
#include <string>
#include <string_view>

namespace korvane::update {

struct PlatformValues {
    std::string_view target;
    std::string_view arch;
    std::string_view bundle_type;
    std::array<std::string_view, 2> keys;
};

inline constexpr PlatformValues macos_x86_64{"darwin", "x86_64", "app", {"darwin-x86_64-app", "darwin-x86_64"}};
inline constexpr PlatformValues linux_x86_64{"linux", "x86_64", "app", {"linux-x86_64-app", "linux-x86_64"}};

// The values of this build.
#if defined(__x86_64__)
inline constexpr const PlatformValues& this_platform = linux_x86_64;
#else
#error "the update feed has no platform values for this processor yet"
#endif

// The encoded current version of a request URL: bytes below 0x20, 0x7F,
// bytes from 0x80 up and "+" as %XX (upper-case hex); 1.0.0+7 -> 1.0.0%2B7.
std::string encode_version_for_url(std::string_view version);

// Replaces every placeholder of an endpoint's normalised URL text: first the
// percent-encoded forms a URL path holds ("%7B%7Btarget%7D%7D"), then the
// literal ones a query keeps ("{{target}}"), each for current_version,
// target, arch and bundle_type in that order.
std::string expand_endpoint(std::string_view url_text, std::string_view current_version,
                            const PlatformValues& platform);

// ["a", "b"]: the tried keys as the fallback message lists them.
std::string describe_keys(const PlatformValues& platform);

}  // namespace korvane::update
