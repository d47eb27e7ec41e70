/*
 * Runs a libpulse main loop on its own thread, guarded by a recursive mutex that the loop holds
 * except inside its poll callback, so other threads lock() it to use the loop and wait()/signal()
 * on a condition tied to it. The poll callback first checks without blocking, then, when idle,
 * sleeps out the rest of the pace since the last wake-up unless a poke() from another thread ends
 * it.
 */
#include "Platform/PulseLoop.h"

#include <pulse/mainloop.h>

#include <poll.h>
#include <pthread.h>

#include <stdexcept>

namespace velmora {

PulseLoop::PulseLoop(const char *threadName, std::chrono::milliseconds pace)
    : m_pace(pace)
    , m_loop(pa_mainloop_new())
    , m_name(threadName)
{
    if (!m_loop)
        throw std::runtime_error("Couldn't create the audio server's event loop");
    m_api = pa_mainloop_get_api(m_loop);
    pa_mainloop_set_poll_func(m_loop, &PulseLoop::poll, this);
    // Held until the thread's identity is known, so that the loop never runs a callback before inThread() works.
    std::lock_guard guard(m_mutex);
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

PulseLoop::~PulseLoop()
{
    lock();
    // Under the lock, so no callback is mid-run; unlock() then pokes to end any paced sleep.
    pa_mainloop_quit(m_loop, 0);
    unlock();
    m_thread.join();
    pa_mainloop_free(m_loop);
}

void PulseLoop::run()
{
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    // Held for the whole run; only poll() releases it.
    std::lock_guard guard(m_mutex);
    int result = 0;
    pa_mainloop_run(m_loop, &result);
}

void PulseLoop::lock()
{
    m_mutex.lock();
}

void PulseLoop::unlock()
{
    m_mutex.unlock();
    // The loop's own thread never unlocks from inside a paced sleep, so only other threads need to
    // poke.
    if (!inThread())
        poke();
}

void PulseLoop::wait()
{
    poke();
    m_condition.wait(m_mutex);
}

void PulseLoop::waitFor(std::chrono::milliseconds timeout)
{
    poke();
    m_condition.wait_for(m_mutex, timeout);
}

void PulseLoop::signal()
{
    m_condition.notify_all();
}

void PulseLoop::poke()
{
    {
        std::lock_guard guard(m_paceMutex);
        m_poked = true;
    }
    m_paceCondition.notify_one();
}

int PulseLoop::poll(pollfd *fds, unsigned long count, int timeout, void *self)
{
    auto *me = static_cast<PulseLoop *>(self);
    me->m_mutex.unlock();
    // Zero timeout: work already waiting is handled at once.
    int result = ::poll(fds, count, 0);
    if (result == 0 && timeout != 0) {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto paceEnd = me->m_lastWake + me->m_pace;
        if (now < paceEnd) {
            // Timers due meanwhile wait too: none of this connection's timers minds a few milliseconds.
            {
                std::unique_lock guard(me->m_paceMutex);
                // With a pace of 20 ms and the last wake 5 ms ago, this waits at most 15 ms.
                me->m_paceCondition.wait_until(guard, paceEnd, [me] { return me->m_poked; });
                me->m_poked = false;
            }
            if (timeout > 0) {
                const auto slept = duration_cast<milliseconds>(steady_clock::now() - now).count();
                // A negative timeout (block indefinitely) stays as it is.
                timeout = int(std::max<int64_t>(0, timeout - slept));
            }
        }
        result = ::poll(fds, count, timeout);
        me->m_lastWake = steady_clock::now();
        ++me->m_wakeUps;
    }
    // Retaken so callbacks dispatched after the poll run with the lock held.
    me->m_mutex.lock();
    return result;
}

} // namespace velmora
