#pragma once

// Helpers for the update client's tests: temporary directories, running the
// real `minisign`, and the scripted HTTPS server (update_feed_server.py).

#include "system/temp_dir.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::update::testing {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents at scope exit.
class TempDir {
public:
    TempDir();
    const fs::path& path() const { return m_dir.path(); }
    fs::path operator/(std::string_view name) const { return m_dir / name; }

private:
    system::TempDir m_dir;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);
void write_file(const fs::path& path, std::span<const std::uint8_t> content);

// Standard Base64 with padding (tests encode files as the feed does).
std::string encode_base64(std::string_view bytes);

// Runs a program, returns its exit status; output goes to /dev/null.
int run(const std::vector<std::string>& argv);

// The test key pairs under tests/fixtures/update.
struct TestKey {
    fs::path public_key;
    fs::path secret_key;
    // Base64 of the public-key file, as the update settings carry it.
    std::string pubkey_setting() const;
};
TestKey test_key();
TestKey other_key();

enum class SignMode { prehashed, legacy };

// Signs `file` with the real minisign tool; returns Base64 of the signature
// file, as a manifest carries it.
std::string sign(const fs::path& file, const TestKey& key, SignMode mode = SignMode::prehashed,
                 std::optional<std::string> trusted_comment = std::nullopt);

// update_feed_server.py, started in its own temporary directory.
class FeedServer {
public:
    FeedServer();
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path) const;
    fs::path ca_file() const { return m_dir / "ca.pem"; }
    const fs::path& dir() const { return m_dir.path(); }

    // Replaces routes.json (a JSON object text, see the script).
    void set_routes(std::string_view routes_json);
    // The request log: one JSON object per line.
    std::vector<std::string> request_log() const;
    void clear_log();

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

// A port on 127.0.0.1 that is bound but never listens: connections to it
// are refused for as long as the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace korvane::update::testing
