#pragma once

// Feeds a growing buffer to a digest on a second thread, so that hashing an
// archive overlaps with receiving it instead of stalling the transfer. While
// it waits for bytes, the thread faults in the reserved memory a little ahead
// of the writer (a fresh page must be cleared before first use), so that the
// receiving thread does not stop for page faults either.
//
// The producer writes bytes in place and publishes how many are there; the
// digest thread reads only published bytes. The buffer must not move while
// the digest runs: call finish() before reallocating it. No lock is taken:
// one atomic word carries the published size and the end mark.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace korvane::update {

class BackgroundDigest {
public:
    using Absorb = std::function<void(std::span<const std::uint8_t>)>;

    // `base` and `capacity`: the reserved buffer, page-aligned. Throws
    // std::system_error when no thread can be started.
    BackgroundDigest(std::uint8_t* base, std::size_t capacity, Absorb absorb);
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // Bytes [0, size) of the buffer are written.
    void publish(std::size_t size);
    // No more bytes: returns once every published byte has been absorbed.
    void finish();

private:
    static constexpr std::uint64_t end_mark = std::uint64_t{1} << 63;

    void run();
    // Faults in the next step of the buffer at or after `from` (the bytes
    // published so far), within a bounded distance; false when there is
    // nothing to do now.
    bool prefault(std::size_t from);

    std::uint8_t* m_base;
    std::size_t m_capacity;
    std::size_t m_prefaulted = 0;
    Absorb m_absorb;
    std::atomic<std::uint64_t> m_state{0};  // published size | end_mark
    std::thread m_thread;
};

}  // namespace korvane::update
