#pragma once

#include <cstdint>

namespace velmora::test {

/// Counts the C++ heap allocations (any operator new) made on the current thread while it lives. The test
/// binary replaces the global allocation functions to make this possible.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter &) = delete;
    AllocationCounter &operator=(const AllocationCounter &) = delete;

    int64_t count() const;

private:
    int64_t m_start;
};

} // namespace velmora::test
