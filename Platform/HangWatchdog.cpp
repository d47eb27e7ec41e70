#include "Platform/HangWatchdog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace velmora {

// Shared with the posted ping, which may run after the watchdog is gone.
struct HangWatchdog::Ping
{
    std::atomic<bool> answered { true };
};

HangWatchdog::HangWatchdog(std::chrono::milliseconds timeout, std::function<void(std::chrono::milliseconds)> onHang)
    : m_timeout(timeout)
    , m_onHang(std::move(onHang))
{
    m_thread = std::thread([this] { run(); });
}

HangWatchdog::~HangWatchdog()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HangWatchdog::run()
{
    using Clock = std::chrono::steady_clock;
    // Checking four times per timeout reports a hang at most a quarter of the timeout late.
    const auto interval = std::max(m_timeout / 4, std::chrono::milliseconds(10));
    auto ping = std::make_shared<Ping>();
    Clock::time_point sentAt;
    bool reported = false;

    std::unique_lock guard(m_lock);
    while (!m_stopping) {
        if (ping->answered.load()) {
            reported = false;
            QCoreApplication *application = QCoreApplication::instance();
            if (application) {
                ping->answered = false;
                sentAt = Clock::now();
                QMetaObject::invokeMethod(
                    application, [ping] { ping->answered = true; }, Qt::QueuedConnection);
            }
        } else if (!reported) {
            // steady_clock stands still while the computer sleeps, so a sleep is not a hang.
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt);
            if (waited >= m_timeout) {
                reported = true;
                guard.unlock();
                m_onHang(waited);
                guard.lock();
                continue;
            }
        }
        m_wake.wait_for(guard, interval, [this] { return m_stopping; });
    }
}

} // namespace velmora
