#pragma once

#include <atomic>
#include <thread>

namespace velmora {

/// A lightweight non-recursive lock for the real-time audio path: it never sleeps in the kernel and
/// never allocates, so a holder that keeps it for a few instructions costs a waiter only a short spin.
/// Usable with std::lock_guard.
class UnfairLock
{
public:
    void lock() noexcept
    {
        for (;;) {
            if (!m_held.exchange(true, std::memory_order_acquire))
                return;
            // Spin on a plain load so that waiting does not bounce the cache line.
            for (int spins = 0; m_held.load(std::memory_order_relaxed); ++spins) {
                if (spins > 64)
                    std::this_thread::yield();
            }
        }
    }
    bool try_lock() noexcept { return !m_held.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held { false };
};

} // namespace velmora
