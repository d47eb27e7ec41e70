/*
 * Runs a whole launch with call watching on, against a fake desktop notification server, a private
 * data home and the service emulator, and follows one call from detection to the end of its visit.
 */
#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tests/calls/CallsFixtures.h"
#include "tests/support/Coro.h"
#include "tests/support/FakeNotifications.h"
#include "tests/support/Services.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

// Returns the first notification shown so far whose summary matches the title, or nullopt so the
// caller's wait keeps polling.
std::optional<test::FakeNotifications::Call> notificationTitled(test::FakeNotifications &server, const QString &title)
{
    for (const auto &call : server.notifications())
        if (call.summary() == title)
            return call;
    return std::nullopt;
}

// The launch's own wiring: a call seen by the model's monitor brings its start notification to a
// signed-in user, whose answer starts a visit through the model; the end of the call brings the stop
// notification, whose answer ends it.
TEST(AppModelCallsTest, TheLaunchWiresCallPromptsToTheModelsVisits)
{
    VELMORA_REQUIRE_SERVICES();
    test::FakeNotifications server;
    ASSERT_TRUE(server.isReady());
    test::TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    ASSERT_TRUE(emulator.isListening());
    emulator.addAccount({ QStringLiteral("caller@example.test"), {}, QStringLiteral("pw-for-tests"), {},
        emulator::ServiceEmulator::defaultProfile() });
    // An empty keychain keeps an earlier run's tokens from restoring a session before the explicit
    // sign-in.
    KeychainTokenStore().clear();

    // Built by hand: unlike the fixture's configuration, watchesCalls is not set, so call watching
    // is not turned off.
    AppModel::Configuration configuration;
    configuration.apiBase = QUrl(emulator.apiBaseURL());
    configuration.startsCrashReporting = false;
    // An engaged but empty list: the launch is given no preflight problems.
    configuration.preflightProblems = QList<LaunchPreflight::Problem> {};
    std::unique_ptr<AppModel> model = AppModel::make(configuration);
    ASSERT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
    test::runSync(model->session().signIn(QStringLiteral("caller@example.test"), QStringLiteral("pw-for-tests")));
    ASSERT_TRUE(model->session().isSignedIn());

    auto call = std::make_unique<test::CallClient>(
        QStringLiteral("zoom"), QStringList { QStringLiteral("record"), QStringLiteral("play") });
    ASSERT_TRUE(call->isReady());
    std::optional<test::FakeNotifications::Call> start;
    ASSERT_TRUE(test::waitUntil(
        [&] { return bool(start = notificationTitled(server, QStringLiteral("Zoom call detected."))); }, 20s));
    EXPECT_TRUE(model->recorder().state().is(Recorder::State::Case::idle)) << "nothing records before the answer";

    server.sendAction(start->id(), QStringLiteral("accepted"));
    ASSERT_TRUE(test::waitUntil([&] { return model->recorder().state().is(Recorder::State::Case::capturing); }, 10s));

    // Destroying the client ends the call.
    call.reset();
    std::optional<test::FakeNotifications::Call> stop;
    ASSERT_TRUE(test::waitUntil(
        [&] { return bool(stop = notificationTitled(server, QStringLiteral("The Zoom call ended."))); }, 20s));
    server.sendAction(stop->id(), QStringLiteral("accepted"));
    // Requires both idle and not starting, allowing up to 60 s for the visit to end.
    ASSERT_TRUE(test::waitUntil(
        [&] { return model->recorder().state().is(Recorder::State::Case::idle) && !model->recorder().isStarting(); },
        60s));

    model->session().signOut();
    // The predicate never holds, so this just runs the event loop for 200 ms to give the sign-out
    // time to settle before the model is destroyed.
    test::waitUntil([] { return false; }, 200ms);
    model.reset();
    KeychainTokenStore().clear();
}

} // namespace
} // namespace velmora
