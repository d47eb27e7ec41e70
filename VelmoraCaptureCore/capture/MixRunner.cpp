/*
 * Runs a mixer on a serial queue and races it against a timer on a second queue. The two share a
 * promise and a OneShotFlag, and whichever calls testAndSet first completes the promise with a
 * result, an exception or a TimeoutError. The other side then does nothing, except a mix that
 * succeeded too late, whose staged file is removed. The coroutine only awaits the promise's
 * future, so neither queue is blocked by the caller.
 */
#include "VelmoraCaptureCore/capture/MixRunner.h"

#include "VelmoraCaptureCore/capture/TimeoutError.h"

#include "Platform/Log.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

namespace {

/// Decides which of a mix and its time limit answers the caller: the first to test it.
class OneShotFlag
{
public:
    /// Sets the flag and answers whether it was already set.
    bool testAndSet()
    {
        // The lock makes the test and the set one step between the mix thread and the deadline
        // thread.
        std::lock_guard lock(m_mutex);
        return std::exchange(m_set, true);
    }

private:
    std::mutex m_mutex;
    bool m_set = false;
};

std::chrono::milliseconds limitInMilliseconds(double seconds)
{
    // Zero, negative and NaN limits become 0 ms. Otherwise the limit is rounded to milliseconds
    // and capped at INT_MAX; for example, 2.5 s gives 2500 ms.
    if (!(seconds > 0.0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::llround(std::min(seconds * 1000.0, double(INT_MAX))));
}

} // namespace

MixRunner::MixRunner(Mixer mixer)
    : m_mixer(mixer ? std::move(mixer) : Mixer([](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
        return AudioMixer::mix(tracks, destination);
    }))
    , m_queue(QStringLiteral("co.velmora.VelmoraCapture.mixRunner"))
    , m_deadlines(QStringLiteral("co.velmora.VelmoraCapture.mixRunner.deadline"))
{
}

MixRunner &MixRunner::shared()
{
    // Never destroyed: a mix still running when the process exits must not hold up the exit.
    static MixRunner *runner = new MixRunner;
    return *runner;
}

QCoro::Task<AudioMixer::StagedMix> MixRunner::mix(std::vector<SourceTrack> tracks, QUrl destination, double timeout)
{
    auto promise = std::make_shared<QPromise<AudioMixer::StagedMix>>();
    auto answered = std::make_shared<OneShotFlag>();
    QFuture<AudioMixer::StagedMix> future = promise->future();
    promise->start();

    // The tracks are moved into the task; the promise and flag are shared with the timer below.
    m_queue.async([mixer = m_mixer, tracks = std::move(tracks), destination, promise, answered] {
        std::optional<AudioMixer::StagedMix> staged;
        std::exception_ptr error;
        try {
            staged = mixer(tracks, destination);
        } catch (...) {
            error = std::current_exception();
        }
        // The first to set the flag answers: with the staged mix, or with whatever the mixer
        // threw.
        if (!answered->testAndSet()) {
            if (staged)
                promise->addResult(std::move(*staged));
            else
                promise->setException(error);
            promise->finish();
        } else if (staged) {
            qCInfo(lcAudioMixer) << "Discarding a mix that finished after its time limit";
            // The caller has already had a TimeoutError, so nobody will use this staged file.
            QFile::remove(staged->url.toLocalFile());
        }
    });

    const std::chrono::milliseconds limit = limitInMilliseconds(timeout);
    QObject *context = m_deadlines.context();
    // The timer is created on the deadline queue's thread through a queued call, so it fires there
    // whatever the caller's thread is doing.
    QMetaObject::invokeMethod(
        context,
        [context, limit, timeout, promise, answered] {
            QTimer::singleShot(limit, Qt::PreciseTimer, context, [timeout, promise, answered] {
                // The mix already answered, so the timeout is dropped.
                if (answered->testAndSet())
                    return;
                promise->setException(std::make_exception_ptr(TimeoutError(timeout)));
                promise->finish();
            });
        },
        Qt::QueuedConnection);

    co_return co_await future;
}

} // namespace velmora
