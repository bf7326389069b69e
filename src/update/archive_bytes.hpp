#pragma once

// The in-memory update archive. Large buffers come straight from mmap with
// transparent huge pages requested: filling a 100 MiB buffer page by page
// costs 25,600 page faults with 4 KiB pages and about 50 with 2 MiB ones.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace korvane::update {

template <typename T>
struct LargePageAllocator {
    using value_type = T;
    static constexpr std::size_t threshold = 2 * 1024 * 1024;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < threshold)
            return static_cast<T*>(::operator new(bytes));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE); // a hint; without it the buffer still works
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < threshold)
            ::operator delete(p);
        else
            munmap(p, bytes);
    }

    friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};

using ArchiveBytes = std::vector<std::uint8_t, LargePageAllocator<std::uint8_t>>;

} // namespace korvane::update
