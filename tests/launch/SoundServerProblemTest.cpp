#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "platform/StallingSoundServer.h"
#include "support/Coro.h"
#include "support/Services.h"
#include "support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace velmora {
namespace {

TEST(SoundServerProblemTest, ASoundServerSilentAtLaunchStopsBeingAProblemOnceItAnswers)
{
    VELMORA_REQUIRE_SERVICES();
    test::TemporaryDataHome home;
    emulator::ServiceEmulator emulator;
    ASSERT_TRUE(emulator.isListening());
    // A desktop at login: the audio server's socket accepts and nothing answers yet.
    test::StallingSoundServer audio(test::StallingSoundServer::Behaviour::silent);
    ASSERT_TRUE(audio.isListening());
    const test::PulseServerForScope scope(audio.address());

    AppModel::Configuration configuration;
    configuration.apiBase = QUrl(emulator.apiBaseURL());
    configuration.startsCrashReporting = false;
    configuration.watchesCalls = false;
    std::unique_ptr<AppModel> model = AppModel::make(configuration);

    const QString summary = QStringLiteral("This computer can't record the other participant.");
    const auto problemShown = [&] {
        const auto &problems = model->preflightProblems();
        return std::any_of(problems.begin(), problems.end(), LaunchPreflight::isSoundServerProblem);
    };
    const auto issueListed = [&] {
        const auto &entries = model->issueLog().entries();
        const auto &digest = model->issueLog().digest();
        const auto isIt = [&](const CaptureIssue &issue) {
            return issue.code == CaptureIssue::Code::preflightFailed && issue.message == summary;
        };
        return std::any_of(entries.begin(), entries.end(), isIt)
            || std::any_of(digest.begin(), digest.end(), [&](const IssueGroup &group) { return isIt(group.issue); });
    };
    ASSERT_TRUE(test::waitUntil([&] { return problemShown() && issueListed(); }));
    const QList<LaunchPreflight::Problem> atLaunch = model->preflightProblems();

    // The real server takes the socket's place, as after a late start: the problem leaves the popover and
    // the issues, and nothing else changes.
    audio.handOver();
    ASSERT_TRUE(audio.isHandedOver());
    EXPECT_TRUE(test::waitUntil([&] { return !problemShown() && !issueListed(); }, 60s));
    QList<LaunchPreflight::Problem> others = atLaunch;
    others.removeIf(LaunchPreflight::isSoundServerProblem);
    EXPECT_EQ(model->preflightProblems(), others);

    // The restore reads the keychain on a worker thread that must not outlive the services.
    test::waitUntil([&] { return model->session().isRestored(); });
}

} // namespace
} // namespace velmora
