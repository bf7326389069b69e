#pragma once

// A growable anonymous memory mapping: private, readable and writable pages
// straight from the kernel, grown in place or by moving page tables
// (Linux mremap), so growing never copies the bytes nor holds them twice.
// macOS has no mremap: there mach_vm_allocate a larger region and
// mach_vm_copy (copy-on-write) the old one into it.

#include <cstddef>
#include <cstdint>

namespace korvane::system {

class GrowableMapping {
public:
    GrowableMapping() = default;
    GrowableMapping(GrowableMapping&& other) noexcept;
    GrowableMapping& operator=(GrowableMapping&& other) noexcept;
    GrowableMapping(const GrowableMapping&) = delete;
    GrowableMapping& operator=(const GrowableMapping&) = delete;
    ~GrowableMapping();

    // At least `size` bytes mapped (rounded up to whole pages, whole huge
    // pages from 2 MiB on, which are then asked for), the contents kept; may
    // move them. False when the memory cannot be had (nothing changes then).
    [[nodiscard]] bool grow_to(std::size_t size);

    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    static constexpr std::size_t huge_page = 2 * 1024 * 1024;

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace korvane::system
