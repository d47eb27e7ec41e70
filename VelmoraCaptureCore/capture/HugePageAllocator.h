#pragma once

#include <cstddef>
#include <new>

#include <sys/mman.h>

namespace velmora {

/// Puts large arrays on transparent huge pages where the system offers them. Filling megabytes page by
/// page costs a page fault every 4 KB, which is slow on virtual machines; a huge page takes one per 2 MB.
/// Smaller arrays come from the ordinary heap.
template<typename T> class HugePageAllocator
{
public:
    using value_type = T;

    HugePageAllocator() = default;
    template<typename U> HugePageAllocator(const HugePageAllocator<U> &) { }

    T *allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < hugePageBytes)
            return static_cast<T *>(::operator new(bytes));
        void *memory = ::mmap(nullptr, roundedUp(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        // Advice only: without huge pages the memory is still good.
        ::madvise(memory, roundedUp(bytes), MADV_HUGEPAGE);
        return static_cast<T *>(memory);
    }

    void deallocate(T *memory, size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < hugePageBytes)
            ::operator delete(memory);
        else
            ::munmap(memory, roundedUp(bytes));
    }

    friend bool operator==(const HugePageAllocator &, const HugePageAllocator &) { return true; }

private:
    static constexpr size_t hugePageBytes = size_t(2) << 20;
    static size_t roundedUp(size_t bytes) { return (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes; }
};

} // namespace velmora
