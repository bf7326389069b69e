/*
 * Grows a byte buffer on demand and appends to it, reporting failure by false and leaving the size
 * unchanged then.
 */
#include "update/archive_bytes.hpp"

#include <cstring>
#include <utility>

namespace korvane::update {
namespace {

constexpr std::size_t minimum_mapping = 64 * 1024;

}  // namespace

bool ArchiveBytes::reserve(std::size_t capacity)
{
    if (capacity <= m_memory.size()) return true;
    return m_memory.grow_to(capacity < minimum_mapping ? minimum_mapping : capacity);
}

bool ArchiveBytes::append(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > capacity() - m_size) {
        // Keeps the total within half of SIZE_MAX, so the sum below cannot wrap.
        if (bytes.size() > SIZE_MAX / 2 - m_size) return false;
        const std::size_t needed = m_size + bytes.size();
        // At least doubling keeps many small appends from growing the memory each time.
        if (!reserve(needed > capacity() * 2 ? needed : capacity() * 2)) return false;
    }
    if (!bytes.empty()) std::memcpy(data() + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return true;
}

}  // namespace korvane::update
