#pragma once

// The in-memory update archive: one contiguous buffer that only grows.
//
// It is mapped straight from the kernel with transparent huge pages
// requested (filling 100 MiB with 4 KiB pages costs 25,600 page faults, with
// 2 MiB pages about 50), grows in place or by moving page tables (mremap), so
// growing never copies the bytes nor holds them twice, and is filled with
// plain memcpy.

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::update {

class ArchiveBytes {
public:
    ArchiveBytes() = default;
    ArchiveBytes(ArchiveBytes&& other) noexcept;
    ArchiveBytes& operator=(ArchiveBytes&& other) noexcept;
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;
    ~ArchiveBytes();

    // Room for at least `capacity` bytes without moving again; false when
    // the memory cannot be had (nothing changes then). May move the bytes.
    [[nodiscard]] bool reserve(std::size_t capacity);
    // Adds bytes at the end, growing as needed; false when out of memory.
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);

    const std::uint8_t* data() const { return m_data; }
    std::uint8_t* data() { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    operator std::span<const std::uint8_t>() const { return bytes(); }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace korvane::update
