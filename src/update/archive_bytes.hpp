#pragma once

// The in-memory update archive: one contiguous buffer that only grows.
//
// It is a growable anonymous mapping (system/mapping.hpp): pages straight
// from the kernel, huge pages asked for once it is large, grown without
// copying the bytes or holding them twice, and filled with plain memcpy.

#include "system/mapping.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace korvane::update {

class ArchiveBytes {
public:
    ArchiveBytes() = default;
    ArchiveBytes(ArchiveBytes&& other) noexcept
        : m_memory(std::move(other.m_memory)), m_size(std::exchange(other.m_size, 0))
    {}
    ArchiveBytes& operator=(ArchiveBytes&& other) noexcept
    {
        if (this != &other) {
            m_memory = std::move(other.m_memory);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;

    // Room for at least `capacity` bytes without moving again; false when
    // the memory cannot be had (nothing changes then). May move the bytes.
    [[nodiscard]] bool reserve(std::size_t capacity);
    // Adds bytes at the end, growing as needed; false when out of memory.
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);

    const std::uint8_t* data() const { return m_memory.data(); }
    std::uint8_t* data() { return m_memory.data(); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_memory.size(); }
    bool empty() const { return m_size == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + m_size; }
    std::span<const std::uint8_t> bytes() const { return {data(), m_size}; }
    operator std::span<const std::uint8_t>() const { return bytes(); }

private:
    system::GrowableMapping m_memory;
    std::size_t m_size = 0;
};

}  // namespace korvane::update
