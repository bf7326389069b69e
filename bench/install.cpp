// One update install in process, timed step by step:
//
//   korvane_bench_install ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION BUNDLE TMPDIR
//
// BUNDLE is the installed bundle that the archive replaces. Prints
// "read_ms=... verify_ms=... unpack_ms=... sync_ms=... replace_ms=...
// cleanup_ms=... install_ms=..." (install_ms: from the call to its return,
// the archive already in memory).

#include "update/installer.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string read_all(const char* path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string out(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s ARCHIVE SIGNATURE PUBKEY VERSION BUNDLE TMPDIR\n", argv[0]);
        return 2;
    }
    const auto start = Clock::now();
    const std::string file = read_all(argv[1]);
    const std::vector<std::uint8_t> archive(file.begin(), file.end());
    const std::string signature = base64(read_all(argv[2]));
    const std::string pubkey = base64(read_all(argv[3]));
    const auto read_done = Clock::now();

    std::vector<std::pair<korvane::update::InstallStep, Clock::time_point>> marks;
    korvane::update::InstallOptions options;
    options.temp_directory = argv[6];
    options.on_step = [&](korvane::update::InstallStep s) { marks.emplace_back(s, Clock::now()); };
    // As the app installs: up to the new bundle in place (then it asks to
    // restart), and the replaced bundle's removal after that, off the way.
    const auto begin = Clock::now();
    auto result = korvane::update::install_bundle_leaving_old(
        argv[5], archive, korvane::update::VerifyRequest{signature, pubkey, argv[4]}, options);
    const auto end = Clock::now();
    if (!result) {
        std::fprintf(stderr, "install failed: %s\n", result.error().description.c_str());
        return 1;
    }
    const auto removed = result->remove();
    marks.emplace_back(korvane::update::InstallStep::cleaned_up, Clock::now());
    if (!removed) {
        std::fprintf(stderr, "removal failed: %s\n", removed.error().description.c_str());
        return 1;
    }
    using korvane::update::InstallStep;
    const auto at = [&](InstallStep s) {
        for (const auto& [step, when] : marks)
            if (step == s) return when;
        return end;
    };
    std::printf("read_ms=%.2f verify_ms=%.2f unpack_ms=%.2f sync_ms=%.2f replace_ms=%.2f cleanup_ms=%.2f "
                "install_ms=%.2f\n",
                ms(read_done - start), ms(at(InstallStep::verified) - begin),
                ms(at(InstallStep::unpacked) - at(InstallStep::verified)),
                ms(at(InstallStep::synced) - at(InstallStep::permissions_set)),
                ms(at(InstallStep::replaced) - at(InstallStep::synced)), ms(at(InstallStep::cleaned_up) - end),
                ms(end - begin));
    return 0;
}
