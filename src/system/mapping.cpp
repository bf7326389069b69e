/*
 * Holds one anonymous mapping that only grows: the first grow_to maps it, later ones remap it.
 * Growing may change the address, so pointers from data() must be fetched again. m_data is null
 * exactly when m_size is 0.
 */
#include "system/mapping.hpp"

#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane::system {
namespace {

std::size_t round_up(std::size_t n, std::size_t to)
{
    // For 5000 and 4096: 9095 / 4096 is 2, which gives 8192; exact multiples stay as they are.
    return (n + to - 1) / to * to;
}

}  // namespace

GrowableMapping::GrowableMapping(GrowableMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{}

GrowableMapping& GrowableMapping::operator=(GrowableMapping&& other) noexcept
{
    if (this != &other) {
        // Its destructor unmaps the old pages when this block ends. Without the check above,
        // self-assignment would lose the contents.
        GrowableMapping gone(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

GrowableMapping::~GrowableMapping()
{
    if (m_data) ::munmap(m_data, m_size);
}

bool GrowableMapping::grow_to(std::size_t size)
{
    if (size <= m_size) return true;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = size >= huge_page ? round_up(size, huge_page) : round_up(size, page);
    if (mapped < size) return false;  // the rounding overflowed
    void* p = m_data ? ::mremap(m_data, m_size, mapped, MREMAP_MAYMOVE)
                     : ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mremap leaves the old mapping in place, so the members change only after this test.
    if (p == MAP_FAILED) return false;
    m_data = static_cast<std::uint8_t*>(p);
    m_size = mapped;
    // Filling 100 MiB with 4 KiB pages costs 25,600 page faults, with 2 MiB
    // pages about 50; a hint, the mapping works without it.
    if (m_size >= huge_page) ::madvise(m_data, m_size, MADV_HUGEPAGE);
    return true;
}

}  // namespace korvane::system
