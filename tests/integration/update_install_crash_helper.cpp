// Runs one install and kills itself (SIGKILL) right after a chosen step, so
// that a test can look at what a crash at that moment leaves on disk.
//
//   update_install_crash_helper BUNDLE ARCHIVE SIGNATURE_B64 PUBKEY_B64 VERSION TMPDIR STEP
//
// STEP is the InstallStep's number, or -1 to run to the end. Exit status 0
// when the install succeeded, 1 with its description on stderr otherwise.

#include "update/installer.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s BUNDLE ARCHIVE SIGNATURE PUBKEY VERSION TMPDIR STEP\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int kill_at = std::stoi(argv[7]);
    korvane::update::InstallOptions options;
    options.temp_directory = argv[6];
    options.on_step = [kill_at](korvane::update::InstallStep step) {
        if (static_cast<int>(step) == kill_at) std::raise(SIGKILL);
    };
    const auto result = korvane::update::install_bundle(
        argv[1], archive, korvane::update::VerifyRequest{argv[3], argv[4], argv[5]}, options);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().description.c_str());
        return 1;
    }
    return 0;
}
