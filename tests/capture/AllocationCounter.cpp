/*
 * Replaces every global operator new and delete so heap allocations made on a thread are counted
 * while at least one AllocationCounter lives on it. Each counter remembers the thread's running
 * total when built and reports the growth since then, and nested counters each raise the depth, so
 * an inner and an outer counter both see the allocations made inside the inner one. Plain forms
 * allocate with malloc and aligned forms with posix_memalign, and every delete form releases with
 * free; deallocations are never counted.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Depth of live counters on this thread; counting happens only above zero, and being thread-local
// keeps other threads' allocations out.
thread_local int t_counting = 0;
// Never reset, so every count is a difference from a starting total.
thread_local int64_t t_allocations = 0;

void *allocate(std::size_t size)
{
    if (t_counting > 0)
        ++t_allocations;
    // A zero-byte request is raised to one so it still returns a distinct non-null pointer.
    return std::malloc(size ? size : 1);
}

void *allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (t_counting > 0)
        ++t_allocations;
    void *p = nullptr;
    // posix_memalign needs an alignment of at least sizeof(void *), so a requested 4 becomes 8 on
    // a 64-bit build.
    const std::size_t align = std::max(std::size_t(alignment), sizeof(void *));
    // A failure yields null, which the throwing forms turn into std::bad_alloc.
    return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

} // namespace

namespace velmora::test {

// With the total at 40 here and 43 when count is called, the result is 3.
AllocationCounter::AllocationCounter()
    : m_start(t_allocations)
{
    ++t_counting;
}

AllocationCounter::~AllocationCounter()
{
    --t_counting;
}

int64_t AllocationCounter::count() const
{
    return t_allocations - m_start;
}

} // namespace velmora::test

void *operator new(std::size_t size)
{
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new(std::size_t size, std::align_val_t alignment)
{
    if (void *p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void *p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}

// free releases what both malloc and posix_memalign return, so the sized and aligned forms ignore
// their extra arguments.
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(p);
}
