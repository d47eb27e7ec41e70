/*
 * Checks MixRunner, which runs a mixer function away from the caller and resumes the awaiting
 * coroutine on the caller's thread. The caller gets the staged mix, the mixer's own exception, or
 * a TimeoutError once the limit has passed since submission. A mix that misses its limit still
 * runs to its end; its staged file is then removed and the caller is not resumed again. GatedMixer
 * holds each mix until a test releases it. startMix lets a mix run as a detached task whose
 * outcome and resumption count land in a shared Answer, which the tests poll with waitUntil.
 */
#include "MixerFixtures.h"

#include "VelmoraCaptureCore/capture/MixRunner.h"
#include "VelmoraCaptureCore/capture/TimeoutError.h"

#include "support/Coro.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::sourceTrack;
using test::waitUntil;
using test::writeLevel;

/// What one call of MixRunner::mix gave its caller, and how often the caller was resumed.
struct Answer
{
    std::optional<AudioMixer::StagedMix> staged;
    // Holds whatever the awaited mix threw, for errorOf to rethrow.
    std::exception_ptr error;
    // Counted after either outcome, so a second answer to the same call would show as 2.
    int resumptions = 0;
};

/// Starts a mix whose answer lands in answer; the call's task runs on by itself.
void startMix(MixRunner &runner, std::vector<SourceTrack> tracks, QUrl destination, double timeout,
    std::shared_ptr<Answer> answer)
{
    // The coroutine lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine frame. Captures would live in the temporary lambda, which is destroyed while the
    // task is still suspended.
    [](MixRunner &runner, std::vector<SourceTrack> tracks, QUrl destination, double timeout,
        std::shared_ptr<Answer> answer) -> QCoro::Task<> {
        // Both outcomes are caught here, so the detached task never ends with an exception.
        try {
            answer->staged = co_await runner.mix(std::move(tracks), std::move(destination), timeout);
        } catch (...) {
            answer->error = std::current_exception();
        }
        ++answer->resumptions;
    }(runner, std::move(tracks), std::move(destination), timeout, answer);
}

template<typename Error> std::optional<Error> errorOf(const Answer &answer)
{
    // Rethrowing and catching by type tests a stored exception_ptr for one exception type; no
    // error, or an error of another type, gives nullopt.
    try {
        if (answer.error)
            std::rethrow_exception(answer.error);
    } catch (const Error &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

/// A mix that waits until the test lets it go, then mixes for real.
class GatedMixer
{
public:
    MixRunner::Mixer mixer()
    {
        // The mixer captures this, so the GatedMixer must outlive every mix it is handed to.
        return [this](const std::vector<SourceTrack> &tracks, const QUrl &destination) {
            m_started = true;
            // Blocks the mixing thread, not the caller, until release(). After that every wait
            // returns at once, so a mix queued behind also passes.
            m_gate.wait();
            AudioMixer::StagedMix staged = AudioMixer::mix(tracks, destination);
            m_finished = true;
            return staged;
        };
    }
    // A promise's value can be set only once, so each GatedMixer is released once.
    void release() { m_release.set_value(); }
    bool started() const { return m_started; }
    bool finished() const { return m_finished; }

private:
    std::promise<void> m_release;
    // Initialised from m_release, which must stay declared above it because members initialise in
    // declaration order.
    std::shared_future<void> m_gate = m_release.get_future().share();
    // Atomic because the mixing thread writes these while the test thread polls them.
    std::atomic<bool> m_started = false;
    std::atomic<bool> m_finished = false;
};

class MixRunnerTest : public ::testing::Test
{
protected:
    // One second of mono 48 kHz input at 0.25, which the mix turns into 16000 frames.
    void SetUp() override { writeLevel(home.path("mic.wav"), 48000, 1, 48000, 0.25f); }
    std::vector<SourceTrack> tracks() const { return { sourceTrack(SourceKind::microphone, home.path("mic.wav")) }; }
    QUrl destination() const { return QUrl::fromLocalFile(home.path("mac-20240428-101500.wav")); }

    test::TemporaryDataHome home;
};

TEST_F(MixRunnerTest, AnswersWithTheStagedMixOnTheCallersThread)
{
    const QThread *caller = QThread::currentThread();
    const QThread *resumedOn = nullptr;
    // runSync drives the coroutine to its end so the test can read what it returned.
    const AudioMixer::StagedMix staged = test::runSync([&]() -> QCoro::Task<AudioMixer::StagedMix> {
        AudioMixer::StagedMix staged = co_await MixRunner::shared().mix(tracks(), destination(), 300.0);
        resumedOn = QThread::currentThread();
        co_return staged;
    }());
    EXPECT_EQ(resumedOn, caller);
    EXPECT_EQ(staged.result.url, destination());
    EXPECT_EQ(staged.result.frames, 16000);
    // Before commit() the mix exists only as a staged file apart from the destination; committing
    // places it at the destination.
    EXPECT_TRUE(QFileInfo::exists(staged.url.toLocalFile()));
    EXPECT_EQ(staged.commit().url, destination());
    EXPECT_TRUE(QFileInfo::exists(destination().toLocalFile()));
}

TEST_F(MixRunnerTest, MixErrorsReachTheCallerUnchanged)
{
    auto answer = std::make_shared<Answer>();
    startMix(MixRunner::shared(), { sourceTrack(SourceKind::microphone, home.path("missing.wav")) }, destination(),
        300.0, answer);
    ASSERT_TRUE(waitUntil([&] { return answer->resumptions > 0; }));
    const std::optional<AudioMixer::MixError> error = errorOf<AudioMixer::MixError>(*answer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), AudioMixer::MixError::Case::noInputs);
    // A failed mix leaves nothing in the mixing folder.
    EXPECT_TRUE(home.mixingFiles().isEmpty());
}

TEST_F(MixRunnerTest, TimeLimitAnswersFirstAndTheLateMixLeavesNothing)
{
    GatedMixer gated;
    MixRunner runner(gated.mixer());
    auto answer = std::make_shared<Answer>();
    QElapsedTimer clock;
    clock.start();
    // A limit of 0.3 s, while the gated mix cannot finish.
    startMix(runner, tracks(), destination(), 0.3, answer);

    ASSERT_TRUE(waitUntil([&] { return answer->resumptions > 0; }));
    // Checks that the answer did not come early, with 50 ms of slack against the 0.3 s limit.
    EXPECT_GE(clock.elapsed(), 250);
    // Answered while the mix is held; a busy machine may start it only after the limit has passed.
    EXPECT_TRUE(waitUntil([&] { return gated.started(); }));
    EXPECT_FALSE(gated.finished());
    const std::optional<TimeoutError> timeout = errorOf<TimeoutError>(*answer);
    ASSERT_TRUE(timeout);
    // The error reports the limit it was given, fraction included.
    EXPECT_EQ(timeout->seconds(), 0.3);

    // The mix runs to its end, after which its staged file is removed; the caller hears nothing more.
    gated.release();
    ASSERT_TRUE(waitUntil([&] { return gated.finished(); }));
    ASSERT_TRUE(waitUntil([&] { return home.mixingFiles().isEmpty(); }));
    // A condition that never holds makes waitUntil simply wait 200 ms, giving any stray second
    // answer time to arrive.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(answer->resumptions, 1);
    // The late mix was never committed, so the destination does not exist.
    EXPECT_FALSE(QFileInfo::exists(destination().toLocalFile()));
}

TEST_F(MixRunnerTest, TimeLimitCountsFromSubmissionIncludingTheWaitInTheQueue)
{
    GatedMixer gated;
    MixRunner runner(gated.mixer());
    auto first = std::make_shared<Answer>();
    auto second = std::make_shared<Answer>();
    startMix(runner, tracks(), destination(), 300.0, first);
    // This one's own work takes no time, but it waits behind the first for longer than its limit.
    startMix(runner, tracks(), destination(), 0.2, second);

    ASSERT_TRUE(waitUntil([&] { return second->resumptions > 0; }));
    EXPECT_TRUE(errorOf<TimeoutError>(*second));
    // The first mix is still held, yet the second has already answered: its limit ran while it
    // queued.
    EXPECT_EQ(first->resumptions, 0);

    gated.release();
    // 30 s leaves room for a real mix on a slow machine.
    ASSERT_TRUE(waitUntil([&] { return first->resumptions > 0; }, 30s));
    ASSERT_TRUE(first->staged);
    // Only the first mix's file stays; the second's was removed as soon as it was made.
    ASSERT_TRUE(waitUntil([&] { return home.mixingFiles().size() == 1; }));
    // The surviving file is the one named by the first answer.
    EXPECT_EQ(home.mixingFiles().first(), QFileInfo(first->staged->url.toLocalFile()).fileName());
    // The timed-out second mix finished later without resuming its caller again.
    EXPECT_EQ(second->resumptions, 1);
}

TEST_F(MixRunnerTest, TheGuiThreadKeepsRunningWhileAMixWaits)
{
    GatedMixer gated;
    MixRunner runner(gated.mixer());
    auto answer = std::make_shared<Answer>();
    startMix(runner, tracks(), destination(), 300.0, answer);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // Ticks advance only while the test thread's event loop dispatches timer events. Five of them
    // with the mix still held show that the await does not block that thread.
    EXPECT_TRUE(waitUntil([&] { return ticks >= 5; }));
    EXPECT_EQ(answer->resumptions, 0);
    gated.release();
    ASSERT_TRUE(waitUntil([&] { return answer->resumptions > 0; }, 30s));
    EXPECT_TRUE(answer->staged);
}

TEST(TimeoutErrorTest, DescribesTheLimitInWholeSeconds)
{
    EXPECT_EQ(TimeoutError(300).message(), QStringLiteral("Timed out after 300 seconds"));
    // 0.3 s shows as 0, since the message gives whole seconds only.
    EXPECT_EQ(TimeoutError(0.3).message(), QStringLiteral("Timed out after 0 seconds"));
    EXPECT_STREQ(TimeoutError(300).what(), "Timed out after 300 seconds");
}

} // namespace
} // namespace velmora
