#include "update/archive_bytes.hpp"

#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane::update {
namespace {

constexpr std::size_t huge_page = 2 * 1024 * 1024;
constexpr std::size_t minimum_mapping = 64 * 1024;

std::size_t round_up(std::size_t n, std::size_t to)
{
    return (n + to - 1) / to * to;
}

// Sizes the kernel hands out: whole pages, whole huge pages when large.
std::size_t mapping_size(std::size_t n)
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    n = n < minimum_mapping ? minimum_mapping : n;
    return n >= huge_page ? round_up(n, huge_page) : round_up(n, page);
}

void ask_for_huge_pages(std::uint8_t* data, std::size_t size)
{
    if (size >= huge_page) madvise(data, size, MADV_HUGEPAGE);  // a hint; the buffer works without it
}

}  // namespace

ArchiveBytes::ArchiveBytes(ArchiveBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{}

ArchiveBytes& ArchiveBytes::operator=(ArchiveBytes&& other) noexcept
{
    if (this != &other) {
        ArchiveBytes gone(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

ArchiveBytes::~ArchiveBytes()
{
    if (m_data) munmap(m_data, m_capacity);
}

bool ArchiveBytes::reserve(std::size_t capacity)
{
    if (capacity <= m_capacity) return true;
    const std::size_t size = mapping_size(capacity);
    void* p = m_data ? mremap(m_data, m_capacity, size, MREMAP_MAYMOVE)
                     : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    m_data = static_cast<std::uint8_t*>(p);
    m_capacity = size;
    ask_for_huge_pages(m_data, m_capacity);
    return true;
}

bool ArchiveBytes::append(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > m_capacity - m_size) {
        if (bytes.size() > SIZE_MAX / 2 - m_size) return false;
        const std::size_t needed = m_size + bytes.size();
        if (!reserve(needed > m_capacity * 2 ? needed : m_capacity * 2)) return false;
    }
    if (!bytes.empty()) std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return true;
}

}  // namespace korvane::update
