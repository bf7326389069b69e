#include "update/background_digest.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace korvane::update {

namespace {

constexpr std::size_t prefault_step = 4 * 1024 * 1024;
// How far ahead of the bytes that have arrived memory is prepared: a sender
// that announces a large length and then stalls gets no more than this.
constexpr std::size_t prefault_ahead = 32 * 1024 * 1024;

}  // namespace

BackgroundDigest::BackgroundDigest(std::uint8_t* base, std::size_t capacity, Absorb absorb)
    : m_base(base), m_capacity(capacity), m_absorb(std::move(absorb)), m_thread([this] { run(); })
{}

BackgroundDigest::~BackgroundDigest()
{
    finish();
}

void BackgroundDigest::publish(std::size_t size)
{
    m_state.store(size, std::memory_order_release);
    m_state.notify_one();
}

void BackgroundDigest::finish()
{
    if (!m_thread.joinable()) return;
    m_state.fetch_or(end_mark, std::memory_order_release);
    m_state.notify_one();
    m_thread.join();
}

void BackgroundDigest::run()
{
    std::size_t absorbed = 0;
    std::uint64_t seen = 0;
    while (true) {
        const std::uint64_t state = m_state.load(std::memory_order_acquire);
        const std::size_t size = static_cast<std::size_t>(state & ~end_mark);
        if (size > absorbed) {
            m_absorb(std::span(m_base + absorbed, size - absorbed));
            absorbed = size;
        }
        if (state & end_mark) return;
        if (prefault(size)) continue;
        seen = state;
        m_state.wait(seen, std::memory_order_acquire);
    }
}

bool BackgroundDigest::prefault(std::size_t from)
{
#ifdef MADV_POPULATE_WRITE
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t start = from > m_prefaulted ? from : m_prefaulted;
    start -= start % page;
    if (start >= m_capacity || start >= from + prefault_ahead) return false;
    const std::size_t length = m_capacity - start < prefault_step ? m_capacity - start : prefault_step;
    // Populating only maps pages in; bytes the writer has put there stay.
    if (madvise(m_base + start, length, MADV_POPULATE_WRITE) != 0) {
        m_prefaulted = m_capacity;  // not supported here: stop trying
        return false;
    }
    m_prefaulted = start + length;
    return true;
#else
    (void)from;
    return false;
#endif
}

}  // namespace korvane::update
