/*
 * Covers what one launch of the app model does before and after its session restore. Stored visits
 * show early, and a restored sign-in has its waiting visit delivered. Preflight problems become
 * issues, and leftovers are cleaned only by the lock holder. Also covered: the held-reason mapping
 * and the idle state. Unlike the accounts tests, launch() here does not wait for the restore, so a
 * test can look at the model before the restore has finished.
 */
#include "tests/app/AppModelFixture.h"

#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/KeychainTokenStore.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "tests/support/Coro.h"
#include "tests/support/TemporaryDataHome.h"
#include "tools/service-emulator/ServiceEmulator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

using test::clinician;
using test::password;

class AppModelLaunchTest : public test::AppModelFixture
{
protected:
    // An extra 50 ms of event loop after the model is gone lets late queued work run before the
    // next test.
    void TearDown() override
    {
        AppModelFixture::TearDown();
        test::waitUntil([] { return false; }, 50ms);
    }

    // By default the launch gets an empty preflight list and an empty lock callback; tests that
    // need them pass their own problems or a callback answering whether this instance holds the
    // lock.
    AppModel &launch(std::optional<QList<LaunchPreflight::Problem>> problems = QList<LaunchPreflight::Problem> {},
        std::function<bool()> holdsInstanceLock = {})
    {
        AppModel::Configuration launched = configuration();
        launched.holdsInstanceLock = std::move(holdsInstanceLock);
        launched.preflightProblems = std::move(problems);
        model = AppModel::make(launched);
        return *model;
    }

    // Each test here stores at most one visit, so one fixed file name is enough.
    Recording storeVisit(std::optional<QString> account)
    {
        return AppModelFixture::storeVisit(std::move(account), QStringLiteral("mac-20260101-100000.wav"));
    }
};

TEST_F(AppModelLaunchTest, StoredVisitsShowBeforeRestoreAndASignedOutLaunchLoadsNoAccount)
{
    // nullopt gives a visit of no account.
    const Recording stored = storeVisit(std::nullopt);
    AppModel &app = launch();

    // The stored visit is listed straight after make, before the restore on its worker thread has
    // finished.
    ASSERT_EQ(app.recent().entries().size(), 1);
    EXPECT_FALSE(app.session().isRestored());

    ASSERT_TRUE(test::waitUntil([&] { return app.session().isRestored(); }));
    EXPECT_FALSE(app.session().isSignedIn());
    // Lets any late request reach the emulator before the zero counts are checked.
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(app.account().state(), AccountStatus::State::idle());
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), 0);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 0);
    EXPECT_TRUE(app.store().all().size() == 1 && app.store().all().front().id == stored.id);
}

TEST_F(AppModelLaunchTest, ASignedInLaunchDeliversTheWaitingVisitAndLoadsTheAccount)
{
    {
        // The first launch signs in so its tokens reach the keychain; destroying it leaves them
        // there for the second launch to restore.
        AppModel &first = launch();
        ASSERT_TRUE(test::waitUntil([&] { return first.session().isRestored(); }));
        test::runSync(first.session().signIn(QString::fromLatin1(clinician), QString::fromLatin1(password)));
        ASSERT_TRUE(first.session().isSignedIn());
        model.reset();
        test::waitUntil([] { return false; }, 100ms);
    }
    // Stored with no model running, so the fixture writes it through a RecordingStore of its own.
    const Recording stored = storeVisit(QString::fromLatin1(clinician));

    AppModel &app = launch();
    // Delivery ends with one from-storage request, after which the store empties.
    ASSERT_TRUE(
        test::waitUntil([&] { return emulator.requestCount(QStringLiteral("recordings/from-storage")) == 1; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return app.store().all().empty(); }, 5s));
    EXPECT_TRUE(app.session().isSignedIn());
    ASSERT_TRUE(test::waitUntil([&] { return app.account().state() == AccountStatus::State::loaded(); }));
    EXPECT_GE(emulator.requestCount(QStringLiteral("auth/me")), 1);
    Q_UNUSED(stored);
}

TEST_F(AppModelLaunchTest, PreflightProblemsBecomeIssuesInOrderWithTheirSeverities)
{
    using Code = LaunchPreflight::ProblemCode::Case;
    const QList<LaunchPreflight::Problem> problems {
        { { Code::outsideApplications, {} }, QStringLiteral("Not installed."), QStringLiteral("Install it."), true },
        { { Code::systemTooOld, {} }, QStringLiteral("Too old."), QStringLiteral("Upgrade."), false },
    };
    // As the checks below show, the problem whose last field is true becomes a degraded issue, and
    // the one whose last field is false becomes a failed issue coded preflightFailed.
    AppModel &app = launch(problems);

    EXPECT_TRUE(app.hasTelemetry());
    EXPECT_EQ(app.preflightProblems(), problems);
    ASSERT_TRUE(test::waitUntil([&] { return app.issueLog().entries().size() == 2; }));
    // Newest first.
    const CaptureIssue &second = app.issueLog().entries().at(0);
    // Because entries are newest first, index 1 holds the first problem reported; its remedy goes
    // into the metadata under remedy.
    const CaptureIssue &first = app.issueLog().entries().at(1);
    EXPECT_EQ(first.severity, CaptureIssue::Severity::degraded);
    EXPECT_EQ(first.message, QStringLiteral("Not installed."));
    EXPECT_EQ(first.metadata, (CaptureIssue::Metadata { { QStringLiteral("remedy"), QStringLiteral("Install it.") } }));
    EXPECT_EQ(second.severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(second.code, CaptureIssue::Code::preflightFailed);
    EXPECT_EQ(second.message, QStringLiteral("Too old."));
}

TEST_F(AppModelLaunchTest, LeftoversOfAnEarlierRunAreRemovedOnlyByTheInstanceHoldingTheLock)
{
    const auto makeFile = [](const QString &folder, const QString &name) {
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    // A staged mix in the mixing folder and a temporary file beside the recordings index, both
    // left as an earlier run would leave them.
    const QString staged = makeFile(StorageLocations::mixingFolderURL(), QStringLiteral("mac-staged.wav"));
    const QString leftover
        = makeFile(StorageLocations::recordingsFolderURL(), QStringLiteral(".recordings.json-Ab12Cd"));

    // An instance without the lock leaves both files in place.
    launch({}, [] { return false; });
    EXPECT_TRUE(QFile::exists(staged));
    EXPECT_TRUE(QFile::exists(leftover));
    // Waits for the restore before destroying the model, since the restore's worker thread must
    // not outlive the services.
    test::waitUntil([&] { return model->session().isRestored(); });
    model.reset();

    launch({}, [] { return true; });
    // Checked straight after make: the lock holder removes the leftovers while it is built.
    EXPECT_FALSE(QFile::exists(staged));
    EXPECT_FALSE(QFile::exists(leftover));
}

TEST_F(AppModelLaunchTest, HeldReasonFollowsTheEffectiveSummary)
{
    struct Case
    {
        std::optional<API::SubscriptionSummary> summary;
        HeldReason expected;
    };
    // A summary whose first field is true, with usage given as used then limit.
    const auto usage = [](double used, double limit) {
        return API::SubscriptionSummary { true, std::nullopt, API::UsageSummary { used, limit } };
    };
    // Only usage equal to its limit (10 of 10) gives atLimit. No summary, a zero limit or a
    // negative usage give unknown. A false first field gives noSubscription even with usage (20)
    // over the limit (10).
    const Case cases[] = {
        { std::nullopt, HeldReason::unknown },
        { API::SubscriptionSummary { false, std::nullopt, API::UsageSummary { 20, 10 } }, HeldReason::noSubscription },
        { usage(5, 0), HeldReason::unknown },
        { usage(10, 10), HeldReason::atLimit },
        { usage(-1, 10), HeldReason::unknown },
    };
    for (const Case &c : cases)
        EXPECT_EQ(heldReason(c.summary), c.expected);
}

TEST_F(AppModelLaunchTest, NothingIsPausedOrFailingWhileIdle)
{
    AppModel &app = launch();
    // A failed issue while nothing records must neither pause the app nor add a visit failure.
    app.issues().report(CaptureIssue(
        CaptureIssue::Severity::failed, CaptureIssue::Code::visitStoreFailed, QStringLiteral("Could not save.")));
    ASSERT_TRUE(test::waitUntil([&] { return !app.issueLog().entries().isEmpty(); }));
    EXPECT_FALSE(app.isPaused());
    EXPECT_TRUE(app.visitFailures().isEmpty());
}

} // namespace
} // namespace velmora
