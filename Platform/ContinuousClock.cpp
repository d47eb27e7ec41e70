#include "Platform/ContinuousClock.h"

#include "Platform/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <memory>

#include <sys/timerfd.h>
#include <unistd.h>

namespace velmora {

namespace {

// A timerfd on CLOCK_BOOTTIME, armed before the wait, watched by a socket notifier; cancellation arms it to
// fire at once, so both ways out resume the coroutine from the same place.
struct ContinuousWait
{
    struct Shared
    {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool cancelled = false;

        ~Shared()
        {
            // Deleted later: the coroutine may finish inside the notifier's own signal.
            if (notifier) {
                notifier->setEnabled(false);
                notifier.release()->deleteLater();
            }
            if (fd >= 0)
                ::close(fd);
        }

        void fireNow() const
        {
            itimerspec soon {};
            soon.it_value.tv_nsec = 1;
            timerfd_settime(fd, 0, &soon, nullptr);
        }
    };

    std::chrono::nanoseconds duration;
    CancellationToken token;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    uint64_t callbackId = 0;

    bool await_ready() const { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        shared->handle = handle;
        shared->notifier = std::make_unique<QSocketNotifier>(shared->fd, QSocketNotifier::Read);
        std::weak_ptr<Shared> weak = shared;
        QObject::connect(shared->notifier.get(), &QSocketNotifier::activated, [weak] {
            auto s = weak.lock();
            if (!s || s->resumed)
                return;
            uint64_t expirations = 0;
            if (::read(s->fd, &expirations, sizeof expirations) < 0)
                return;
            s->resumed = true;
            s->handle.resume();
        });
        callbackId = token.onCancel([weak] {
            if (auto s = weak.lock(); s && !s->resumed) {
                s->cancelled = true;
                s->fireNow();
            }
        });
    }

    bool await_resume()
    {
        token.removeCallback(callbackId);
        return !token.isCancelled() && !shared->cancelled;
    }
};

} // namespace

QCoro::Task<bool> sleepOnContinuousClock(std::chrono::nanoseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    if (duration <= std::chrono::nanoseconds::zero())
        co_return true;
    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    itimerspec when {};
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = (duration - seconds).count();
    if (fd < 0 || timerfd_settime(fd, 0, &when, nullptr) < 0) {
        // No continuous timer (descriptors used up, say): a wait that ended at once would let a retry loop
        // spin, so wait on the monotonic clock instead, which only misses the time asleep.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcDelivery, "The continuous-clock timer is unavailable (%s); waiting on the monotonic clock",
            std::strerror(error));
        QCoro::Task<bool> fallback = sleepFor(std::chrono::ceil<std::chrono::milliseconds>(duration), token);
        const bool slept = co_await fallback;
        co_return slept;
    }
    // A named awaiter: g++ 12 destroys a braced temporary in a co_await operand twice.
    ContinuousWait wait { duration, token };
    wait.shared->fd = fd;
    const bool slept = co_await wait;
    co_return slept;
}

} // namespace velmora
