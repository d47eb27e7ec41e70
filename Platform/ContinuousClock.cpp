#include "Platform/ContinuousClock.h"

#include <QSocketNotifier>

#include <coroutine>
#include <memory>

#include <sys/timerfd.h>
#include <unistd.h>

namespace velmora {

namespace {

// A timerfd on CLOCK_BOOTTIME watched by a socket notifier; cancellation arms it to fire at once, so both
// ways out resume the coroutine from the same place.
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

    bool await_ready()
    {
        if (token.isCancelled() || duration <= std::chrono::nanoseconds::zero())
            return true;
        shared->fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        // Without a timerfd nothing can wake us; end the wait rather than hang forever.
        return shared->fd < 0;
    }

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

        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
        itimerspec when {};
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = (duration - seconds).count();
        if (timerfd_settime(shared->fd, 0, &when, nullptr) < 0)
            shared->fireNow();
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
    // A named awaiter: g++ 12 destroys a braced temporary in a co_await operand twice.
    ContinuousWait wait { duration, token };
    co_return co_await wait;
}

} // namespace velmora
