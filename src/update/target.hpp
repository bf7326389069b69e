#pragma once

// What the update feed knows this build by: operating system ("target"),
// processor ("arch") and kind of package ("bundle type"), and the keys
// looked up in a per-platform manifest, most specific first.

#include <array>
#include <string>
#include <string_view>

namespace korvane::update {

struct Target {
    std::string_view target;
    std::string_view arch;
    std::string_view bundle_type;
    std::array<std::string_view, 2> keys;
};

inline constexpr Target macos_x86_64{"darwin", "x86_64", "app", {"darwin-x86_64-app", "darwin-x86_64"}};
inline constexpr Target linux_x86_64{"linux", "x86_64", "app", {"linux-x86_64-app", "linux-x86_64"}};
inline constexpr Target linux_aarch64{"linux", "aarch64", "app", {"linux-aarch64-app", "linux-aarch64"}};
inline constexpr Target linux_i686{"linux", "i686", "app", {"linux-i686-app", "linux-i686"}};
inline constexpr Target linux_armv7{"linux", "armv7", "app", {"linux-armv7-app", "linux-armv7"}};

// The processors a build can target.
enum class Processor { x86_64, aarch64, i686, armv7 };

// The processor's word in platform keys and the arch placeholder.
constexpr std::string_view processor_word(Processor processor)
{
    switch (processor) {
    case Processor::x86_64:
        return "x86_64";
    case Processor::aarch64:
        return "aarch64";
    case Processor::i686:
        return "i686";
    case Processor::armv7:
        return "armv7";
    }
    return {};
}

// The Linux values for a processor.
constexpr const Target& linux_target(Processor processor)
{
    switch (processor) {
    case Processor::x86_64:
        return linux_x86_64;
    case Processor::aarch64:
        return linux_aarch64;
    case Processor::i686:
        return linux_i686;
    case Processor::armv7:
        return linux_armv7;
    }
    return linux_x86_64;
}

// The processor this build's compiler targets. A processor without a row
// above stops the build: an updater that cannot name its platform would
// take a flat manifest's archive, built for another processor.
#if defined(__x86_64__)
inline constexpr Processor this_processor = Processor::x86_64;
#elif defined(__aarch64__)
inline constexpr Processor this_processor = Processor::aarch64;
#elif defined(__i386__)
inline constexpr Processor this_processor = Processor::i686;
#elif defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7
inline constexpr Processor this_processor = Processor::armv7;
#else
#error "the update feed has no processor word for this target; add it to Processor"
#endif

// The values of this build.
inline constexpr const Target& this_target = linux_target(this_processor);

// The encoded current version of a request URL: bytes below 0x20, 0x7F,
// bytes from 0x80 up and "+" as %XX (upper-case hex); 1.0.0+7 -> 1.0.0%2B7.
std::string encode_version_for_url(std::string_view version);

// Replaces every placeholder of an endpoint's normalised URL text: first the
// percent-encoded forms a URL path holds ("%7B%7Btarget%7D%7D"), then the
// literal ones a query keeps ("{{target}}"), each for current_version,
// target, arch and bundle_type in that order.
std::string expand_endpoint(std::string_view url_text, std::string_view current_version, const Target& platform);

// ["a", "b"]: the tried keys as the fallback message lists them.
std::string describe_keys(const Target& platform);

}  // namespace korvane::update
