#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct pa_mainloop;
struct pa_mainloop_api;
struct pollfd;

namespace velmora {

/// libpulse's main loop on a thread of its own, locked and waited on like libpulse's threaded main loop:
/// callbacks run on the loop's thread with the lock held; other threads take the lock to use the
/// context and its streams, and wait() releases it until signal().
///
/// The loop paces itself. A server sends a recording in whatever slices its devices produce, down to a
/// millisecond or two while a low-latency client (a video call) plays; waking for each slice would cost
/// a recording hundreds of wake-ups a second. So when the loop is about to block less than `pace` after
/// it was last woken, it first lets that much time pass, and then handles everything that arrived (and
/// every timer that came due) in one go. Work that is already waiting is never held back, and a thread
/// that takes and releases the lock ends the pause at once, so commands and queries are not slowed.
class PulseLoop
{
public:
    explicit PulseLoop(const char *threadName, std::chrono::milliseconds pace = std::chrono::milliseconds(20));
    /// Stops the loop and joins its thread; must not run on that thread.
    ~PulseLoop();
    PulseLoop(const PulseLoop &) = delete;
    PulseLoop &operator=(const PulseLoop &) = delete;

    pa_mainloop_api *api() const { return m_api; }

    /// Not needed on the loop's own thread, which holds the lock whenever it runs callbacks.
    void lock();
    void unlock();
    /// Releases the lock until signal() (or a spurious wake-up); callers wait in a loop on their condition.
    void wait();
    /// As wait(), for at most timeout.
    void waitFor(std::chrono::milliseconds timeout);
    void signal();
    bool inThread() const { return std::this_thread::get_id() == m_threadId; }

    /// Blocking wake-ups so far (for tests and the log).
    uint64_t wakeUps() const { return m_wakeUps; }

private:
    static int poll(pollfd *fds, unsigned long count, int timeout, void *self);
    void run();
    void poke();

    const std::chrono::milliseconds m_pace;
    pa_mainloop *m_loop = nullptr;
    pa_mainloop_api *m_api = nullptr;
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_condition;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::string m_name;

    std::mutex m_paceMutex;
    std::condition_variable m_paceCondition;
    bool m_poked = false;
    std::chrono::steady_clock::time_point m_lastWake;
    std::atomic<uint64_t> m_wakeUps { 0 };
};

} // namespace velmora
