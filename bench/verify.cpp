// The update client's archive verification and download, timed from inside
// the process, for bench/run-verify.
//
//   korvane_bench_verify verify <archive> <signature file> <public-key file> <version>
//     reads the archive into memory, then verifies it; prints
//     "read_ms=<..> verify_ms=<..> maxrss_kib=<..>"
//   korvane_bench_verify download <url> <ca file> <signature file> <public-key file> <version> <bundle dir>
//     downloads and verifies through the update client, which is told it
//     runs from <bundle dir> (made once by the caller: an installed copy has
//     its bundle already, so making one is not part of a download); prints
//     "download_verify_ms=<..> first_byte_ms=<..> last_byte_ms=<..> bytes=<..>
//      rss_before_kib=<..> maxrss_kib=<..>"

#include "config/shell_config.hpp"
#include "update/client.hpp"
#include "update/verify.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace korvane::update;
using Clock = std::chrono::steady_clock;

// The steady clock cannot be set back, so a change of the system time during a run does not
// distort a figure. The duration keeps fractions of a millisecond.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident set now, from /proc/self/statm.
long rss_kib()
{
    // statm counts in pages, and its second number is the resident part; the first is read only to
    // get past it. With 4096-byte pages the factor below is 4, so 2500 resident pages give 10000
    // KiB. If the file cannot be opened or read, the result is 0.
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Highest resident set since the process started, which Linux gives in KiB. It never falls, so it
// also covers whatever was allocated and freed before the call.
long maxrss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Takes the bytes as they are, with no newline conversion. A file that cannot be opened gives an
// empty string, not an error.
std::string read_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string encode_base64(const std::string& bytes)
{
    // The length macro counts the terminating NUL as well: 5 bytes need 8 characters with padding,
    // so the buffer starts with 9.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Exits with 2 when the archive cannot be opened or held in memory, and with 1 when verification
// refuses it, so a caller can tell the two apart.
int verify_file(char** argv)
{
    const auto start = Clock::now();
    const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return std::perror(argv[2]), 2;
    ArchiveBytes archive;  // as the download holds it
    // The clock is already running, so read_ms covers opening the file and reserving memory as
    // well as reading.
    if (!archive.reserve(static_cast<std::size_t>(st.st_size))) return std::fprintf(stderr, "out of memory\n"), 2;
    // Reads go through a 1 MiB block, and only the n bytes just read are appended, since a read
    // may fill less than the block.
    std::vector<std::uint8_t> block(1 << 20);
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;)
        if (!archive.append(std::span(block).first(static_cast<std::size_t>(n))))
            return std::fprintf(stderr, "out of memory\n"), 2;
    close(fd);
    const double read_ms = ms_since(start);

    // Both files are encoded whole, as the request takes Base64 text. This happens between the two
    // timed spans and counts in neither.
    const std::string signature = encode_base64(read_text(argv[3]));
    const std::string pubkey = encode_base64(read_text(argv[4]));
    const auto verify_start = Clock::now();
    const auto verdict = verify(archive, VerifyRequest{signature, pubkey, argv[5], RequireSignedVersion::no});
    const double verify_ms = ms_since(verify_start);
    if (!verdict) return std::fprintf(stderr, "verify: %s\n", verdict.error().description.c_str()), 1;
    std::printf("read_ms=%.1f verify_ms=%.1f maxrss_kib=%ld\n", read_ms, verify_ms, maxrss_kib());
    return 0;
}

int download(char** argv)
{
    const std::filesystem::path bundle = argv[7];
    // The download URL also stands in as the feed endpoint, because the settings are built here
    // and not read from the app's configuration.
    auto settings =
        parse_update_settings(nlohmann::json{{"endpoints", {argv[2]}}, {"pubkey", encode_base64(read_text(argv[5]))}});
    auto version = korvane::config::parse_semver("0.0.1");
    auto client = UpdateClient::build(*settings, *version, korvane::config::app_identifier,
                                      ClientOptions{.ca_file = argv[3], .executable_path = bundle / "korvane-desktop"});
    if (!client) return std::fprintf(stderr, "client: %s\n", client.error().description.c_str()), 2;

    // The update is filled in by hand instead of being found by a check, so no feed request enters
    // the timing. The bundle location comes from the client itself.
    const AvailableUpdate update{.current_version = "0.0.1",
                                 .version = argv[6],
                                 .date = std::nullopt,
                                 .notes = std::nullopt,
                                 .download_url = *korvane::url::parse(argv[2]),
                                 .signature = encode_base64(read_text(argv[4])),
                                 .raw_json = nlohmann::json::object(),
                                 .settings = *settings,
                                 .bundle_location = client->bundle_location()};
    // Taken once the client exists, so the memory it already holds belongs to the "before" figure.
    const long before_kib = rss_kib();
    const auto start = Clock::now();
    // -1 means that no progress call has come yet. The first call replaces it and later ones leave
    // it alone; without any call, -1.0 is printed.
    double first_ms = -1;
    double finished_ms = 0;
    const auto bytes = client->download(
        update,
        [&](std::size_t, std::optional<std::uint64_t>) {
            if (first_ms < 0) first_ms = ms_since(start);
        },
        [&] { finished_ms = ms_since(start); });
    // Taken after download returns, so it includes work done after the finish callback: 900 ms
    // here against 850 in finished_ms leaves 50 ms for that.
    const double ms = ms_since(start);
    if (!bytes) return std::fprintf(stderr, "download: %s\n", bytes.error().description.c_str()), 1;
    std::printf("download_verify_ms=%.1f first_byte_ms=%.1f last_byte_ms=%.1f bytes=%zu rss_before_kib=%ld "
                "maxrss_kib=%ld\n",
                ms, first_ms, finished_ms, bytes->size(), before_kib, maxrss_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The exact argument counts are what lets both functions index argv unchecked: 6 covers
    // argv[2] to argv[5], 8 covers up to argv[7]. Any other count or mode ends in the usage text
    // and status 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 6) return verify_file(argv);
    if (mode == "download" && argc == 8) return download(argv);
    std::fprintf(stderr,
                 "usage: %s verify <archive> <sig> <pub> <version>\n"
                 "       %s download <url> <ca> <sig> <pub> <version> <bundle dir>\n",
                 argv[0], argv[0]);
    return 2;
}
