// korvane-check-update ARCHIVE: whether the installer would accept an update
// archive's contents, by the installer's own code (the unpacker with its
// refusals and caps, then the bundle check), so that the release tool never
// publishes what every client would refuse. The signature is not checked:
// the release tool runs this before it signs.
//
// Exit status 0 when the archive is accepted; 1 with one line on standard
// error saying why not; 2 for a usage error.

#include "config/shell_config.hpp"
#include "system/temp_dir.hpp"
#include "update/unpack.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    using namespace korvane;
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-check-update ARCHIVE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "korvane-check-update: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<std::uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto into = system::TempDir::create("korvane-check-update-");
    if (!into) {
        std::fprintf(stderr, "korvane-check-update: %s\n", into.error().description.c_str());
        return 1;
    }
    auto unpacked = update::unpack_bundle_archive(archive, into->path());
    if (unpacked) {
        if (auto complete = update::check_bundle_contents(*unpacked, config::app_identifier); !complete)
            unpacked = std::unexpected(complete.error());
    }
    if (!unpacked) {
        std::fprintf(stderr, "korvane-check-update: %s\n", unpacked.error().description.c_str());
        return 1;
    }
    return 0;
}
