#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {

/// Watches the GUI thread from a thread of its own: it posts a ping to the GUI thread's event loop and
/// calls onHang (on the watchdog's thread) once when the ping has not been answered within the timeout.
/// The next hang is reported only after the GUI thread has answered again.
class HangWatchdog
{
public:
    HangWatchdog(std::chrono::milliseconds timeout, std::function<void(std::chrono::milliseconds)> onHang);
    /// Stops and joins the watchdog's thread.
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog &) = delete;
    HangWatchdog &operator=(const HangWatchdog &) = delete;

private:
    struct Ping;
    void run();

    const std::chrono::milliseconds m_timeout;
    std::function<void(std::chrono::milliseconds)> m_onHang;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace velmora
