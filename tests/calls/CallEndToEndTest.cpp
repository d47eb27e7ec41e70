/*
 * Runs one call from audio activity to a stored recording. A CallClient records and plays as
 * "zoom", and ProcessAudioMonitor feeds CallCoordinator, which has CallPromptBanner and
 * CallNotifier post a start prompt to the FakeNotifications server. The server's answer returns
 * through the notifier's response callback to the coordinator, whose start and end hooks drive a
 * Recorder writing into a RecordingStore under a TemporaryDataHome. Ending the call brings a stop
 * prompt. Answering it stops the recorder, leaving exactly one visit recording.
 */
#include "VelmoraCaptureCore/calls/CallCoordinator.h"
#include "VelmoraCaptureCore/calls/CallNotifier.h"
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"
#include "VelmoraCaptureCore/calls/ProcessAudioMonitor.h"

#include "Platform/SleepMonitor.h"
#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/capture/AudioDeviceMonitor.h"
#include "VelmoraCaptureCore/capture/MicRecorder.h"
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "CallsFixtures.h"
#include "support/FakeNotifications.h"
#include "support/QStringPrinter.h"
#include "support/Services.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Returns the first posted notification whose summary equals title, or nullopt. waitUntil polls
// this until the prompt shows up.
std::optional<FakeNotifications::Call> notificationTitled(FakeNotifications &server, const QString &title)
{
    for (const auto &call : server.notifications())
        if (call.summary() == title)
            return call;
    return std::nullopt;
}

} // namespace

// The whole road of a call: a stand-in call application on the test audio server, the real monitor,
// coordinator, banner and notifier, the stand-in notification server, and a real recorder behind the
// start and stop hooks the application model would wire.
TEST(CallEndToEndTest, ACallBringsAStartNotificationWhoseAnswerStartsAVisitAndItsEndOneThatEndsIt)
{
    VELMORA_REQUIRE_SERVICES();
    FakeNotifications server;
    ASSERT_TRUE(server.isReady());
    TemporaryDataHome home;
    const QString folder = StorageLocations::recordingsFolderURL();
    auto issues = std::make_shared<IssueReporter>();
    auto connection = std::make_shared<PulseConnection>();
    auto tap = std::make_shared<SystemAudioTap>(issues, connection);
    auto mic = std::make_shared<MicRecorder>(issues, connection);
    AudioDeviceMonitor deviceMonitor(issues, connection);
    SleepMonitor sleepMonitor(QDBusConnection::systemBus());
    RecordingStore store(folder, *issues);
    Recorder recorder(Recorder::Sources { tap, mic }, deviceMonitor, sleepMonitor, store, *issues, folder);

    CallNotifier notifier;
    // The 500 ms arguments to banner and coordinator bound how soon the start prompt may appear;
    // this is checked after the prompt arrives.
    CallPromptBanner banner(notifier, 500ms, 20s);
    CallCoordinator coordinator(banner, 500ms);
    coordinator.setRecorder(&recorder);
    coordinator.setIsSignedIn([] { return true; });
    // Hooks and the response callback hold the coordinator through a QPointer, so they do nothing
    // once it is destroyed. The recorder is captured by reference and must outlive them.
    QPointer<CallCoordinator> weak(&coordinator);
    // captureStarted is reported only after recorder.start returns. If start throws, the test
    // fails and the coordinator never hears that capture began.
    coordinator.setStartVisit([&recorder, weak]() -> QCoro::Task<void> {
        try {
            co_await recorder.start(CaptureMode::visit);
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
            co_return;
        }
        if (weak)
            weak->captureStarted();
    });
    // The coordinator is told capture stopped before the recorder's stop is awaited.
    coordinator.setEndRecording([&recorder, weak]() -> QCoro::Task<void> {
        if (weak)
            weak->captureStopped();
        co_await recorder.stop();
    });
    notifier.setOnResponse([weak](CallPrompt::Kind kind, CallPromptNotifying::Response response) {
        if (weak)
            weak->handleNotificationResponse(kind, response);
    });
    coordinator.startMonitoring(std::make_shared<ProcessAudioMonitor>(*issues));

    auto call = std::make_unique<CallClient>(
        QStringLiteral("zoom"), QStringList { QStringLiteral("record"), QStringLiteral("play") });
    ASSERT_TRUE(call->isReady());
    const auto callStarted = std::chrono::steady_clock::now();
    std::optional<FakeNotifications::Call> start;
    ASSERT_TRUE(waitUntil(
        [&] { return bool(start = notificationTitled(server, QStringLiteral("Zoom call detected."))); }, 10s));
    // The prompt must not arrive sooner than the 500 ms given above.
    EXPECT_GE(std::chrono::steady_clock::now() - callStarted, 500ms);
    EXPECT_EQ(start->body(), QStringLiteral("Start Visit?"));

    // A call application only ever brings a question: nothing records until the user answers.
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(recorder.state().is(Recorder::State::Case::idle));
    EXPECT_FALSE(recorder.isStarting());

    server.sendAction(start->id(), QStringLiteral("accepted"));
    ASSERT_TRUE(waitUntil([&] { return recorder.state().is(Recorder::State::Case::capturing); }, 10s));
    // Accepting the start prompt leaves the coordinator with no open prompt.
    EXPECT_FALSE(coordinator.prompt());

    // The recorder's own streams belong to this process and never count as a call.
    call.reset();
    std::optional<FakeNotifications::Call> stop;
    ASSERT_TRUE(waitUntil(
        [&] { return bool(stop = notificationTitled(server, QStringLiteral("The Zoom call ended."))); }, 10s));
    // With capture running, the stop prompt has its own body, a suppress-sound hint, and an id
    // separate from the start prompt's.
    EXPECT_EQ(stop->body(), QStringLiteral("Velmora is still recording."));
    EXPECT_TRUE(stop->hints().value(u"suppress-sound").toBool());
    EXPECT_NE(stop->id(), start->id());

    server.sendAction(stop->id(), QStringLiteral("accepted"));
    // Waiting for idle and also not starting keeps a recorder still mid-transition from passing.
    ASSERT_TRUE(
        waitUntil([&] { return recorder.state().is(Recorder::State::Case::idle) && !recorder.isStarting(); }, 60s));
    EXPECT_FALSE(coordinator.prompt());
    // The accepted start produced exactly one stored recording, started in visit mode.
    const auto all = store.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().startMode, CaptureMode::visit);
}
