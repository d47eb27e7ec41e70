/*
 * Checks that one app model, shared by several clinicians on one computer, keeps each account's
 * waiting visits, delivery status, capture fault and issues apart. The fixture registers three
 * accounts with the emulator and starts each test with an empty keychain. Each test stores visits,
 * launches a model through launch(), then signs accounts in and out while emulator rules make
 * uploads fail or pass. Visits and issues are tied to an account through Recording::accountHash. A
 * signed-in clinician is expected to see only what carries their hash or no account, while nobody
 * signed in sees everything.
 */
#include "tests/app/AppModelFixture.h"

#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "tests/support/QStringPrinter.h"

using namespace std::chrono_literals;

namespace velmora {
namespace {

using test::clinician;
using test::password;
constexpr auto colleague = "colleague@example.test";
// Known to the emulator but never signed in during the first test, so its waiting visit counts
// only while nobody is signed in; the issues test signs it in as a clinician with nothing of their
// own.
constexpr auto absent = "absent@example.test";

using Status = DeliveryCoordinator::Status;

/// One computer shared by clinicians: visits of several accounts wait in its store.
class AppModelAccountsTest : public test::AppModelFixture
{
protected:
    // All three accounts are registered with the emulator in the fixture's SetUp, each with the
    // shared test password.
    AppModelAccountsTest()
        : AppModelFixture({ clinician, colleague, absent })
    {
    }

    // Gives the launch an engaged but empty preflight list, then waits until the session restore
    // has finished so each test starts from a settled session; keeping the model in the fixture
    // lets TearDown wait for the restore before destroying it.
    AppModel &launch()
    {
        AppModel::Configuration launched = configuration();
        launched.preflightProblems.emplace();
        model = AppModel::make(launched);
        EXPECT_TRUE(test::waitUntil([&] { return model->session().isRestored(); }));
        return *model;
    }

    // Numbers each file name from the shared counter, padded to two digits, so the first call's
    // name ends in 01.wav and the second's in 02.wav and no visit overwrites another's audio. Once
    // a model exists, the fixture stores through the model's own store.
    Recording storeVisit(const char *account)
    {
        return AppModelFixture::storeVisit(
            QString::fromLatin1(account), QStringLiteral("mac-20260101-1000%1.wav").arg(++visits, 2, 10, QChar(u'0')));
    }

    // runSync drives the sign-in coroutine to completion; a failed assertion returns only from
    // this helper.
    void signIn(const char *account)
    {
        test::runSync(model->session().signIn(QString::fromLatin1(account), QString::fromLatin1(password)));
        ASSERT_TRUE(model->session().isSignedIn());
    }

    // Shared by storeVisit and the interrupted-visit test's file names, so no two files written in
    // one test share a name.
    int visits = 0;
};

TEST_F(AppModelAccountsTest, TheDeliveryLineAndTheQuitWarningSpeakOfTheSignedInClinicianOnly)
{
    // Two of the first clinician's visits and one of a clinician who is not here wait; uploads fail for now.
    storeVisit(clinician);
    storeVisit(clinician);
    storeVisit(absent);
    // From here every upload-url request is answered 503 until the rules are cleared, so each
    // delivery attempt fails.
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    AppModel &app = launch();

    // Nobody signed in: every visit waiting counts, as before.
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app."));

    // The first clinician: their two visits, and their own failed attempt.
    signIn(clinician);
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("2 visits have not reached Velmora yet. They will retry next time you open the app."));
    // The failed status comes from this clinician's own attempt at their visits.
    EXPECT_EQ(app.delivery().statusForSignedIn().kind, Status::Case::failed);

    // The service ends their session; the sign-out it brings tells of it while nobody is signed in.
    emulator.clearRules();
    emulator.expireAccessTokens();
    emulator.revokeRefreshTokens();
    test::runSync(app.delivery().sweep());
    // The sign-out follows the sweep asynchronously, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return !app.session().isSignedIn(); }));
    // The status outlives the sign-out: it still carries the session-expired message, tagged with
    // the clinician's account hash.
    EXPECT_EQ(app.delivery().statusForSignedIn(),
        Status::failed(APIError::sessionExpired().message(), Recording::accountHash(QString::fromLatin1(clinician))));
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app."));

    // A colleague who has recorded nothing signs in while the service is well again: nothing of the others'.
    signIn(colleague);
    // Neither the expired-session failure nor the others' visits reach the colleague: the status
    // is idle and there is no quit warning, though all three visits stay pending.
    EXPECT_EQ(app.delivery().statusForSignedIn(), Status::idle());
    EXPECT_EQ(app.quitWarning(), std::nullopt);
    EXPECT_EQ(app.delivery().pending().size(), 3) << "the others' visits wait on this computer";

    // The colleague's own visit, and its outcome, are theirs to see.
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    // With the model running, the fixture puts this visit into the model's own store, so delivery
    // can see it.
    const Recording own = storeVisit(colleague);
    test::runSync(app.delivery().deliver(own));
    EXPECT_EQ(app.delivery().statusForSignedIn().kind, Status::Case::failed);
    // A single visit gets the singular wording.
    EXPECT_EQ(app.quitWarning(),
        QStringLiteral("1 visit has not reached Velmora yet. It will retry next time you open the app."));
    // No recording reached the emulator at any point in the test.
    EXPECT_TRUE(emulator.recordings().empty());
}

TEST_F(AppModelAccountsTest, WhatWentWrongWithAClinicianLastVisitIsNotSaidToTheNextOne)
{
    AppModel &app = launch();
    signIn(clinician);
    const QString fault = QStringLiteral("This visit was not recorded properly: the patient's side was silent. It "
                                         "will be sent to Velmora — check it before relying on the note.");
    // A fault set while signed in is cleared by the sign-out; one set afterwards, with nobody
    // signed in, is cleared when the colleague signs in.
    app.setCaptureFault(fault);
    app.session().signOut();
    EXPECT_EQ(app.captureFault(), std::nullopt);

    app.setCaptureFault(fault);
    signIn(colleague);
    EXPECT_EQ(app.captureFault(), std::nullopt);
}

TEST_F(AppModelAccountsTest, TheIssuesAndTheirCountAreTheSignedInClinicianOwnAndThoseOfNoAccount)
{
    storeVisit(clinician);
    storeVisit(colleague);
    emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
    AppModel &app = launch();
    // Counts upload failures in the raw log rather than the digest, so the waits below see each
    // failure as soon as it is logged.
    const auto failedUploads = [&] {
        const QList<CaptureIssue> &entries = app.issueLog().entries();
        return std::count_if(entries.begin(), entries.end(),
            [](const CaptureIssue &issue) { return issue.code == CaptureIssue::Code::uploadFailed; });
    };

    // Each clinician's visit is turned away under their own sign-in; the keychain's problem is no one's.
    signIn(clinician);
    // Allows up to 60 s for the attempt under this sign-in to fail and be logged.
    ASSERT_TRUE(test::waitUntil([&] { return failedUploads() == 1; }, 60s));
    app.session().signOut();
    signIn(colleague);
    ASSERT_TRUE(test::waitUntil([&] { return failedUploads() == 2; }, 60s));
    const QString keychain = QStringLiteral("The keychain could not be reached.");
    // Reported with no account, so every case below shows it.
    app.issues().report(
        CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::keychainWriteFailed, keychain));
    ASSERT_TRUE(test::waitUntil([&] { return app.issueLog().entries().size() >= 3; }));
    // From here on deliveries go through, so that no new issue comes.
    emulator.clearRules();

    struct Shown
    {
        QString message;
        int count;
        std::optional<QString> account;
    };
    // Flattens the digest into message, group count and account so each case can be compared field
    // by field.
    const auto shown = [&] {
        std::vector<Shown> groups;
        for (const IssueGroup &group : app.issueLog().digest())
            groups.push_back({ group.issue.message, group.count, group.issue.account });
        return groups;
    };
    const QString retrying = DeliveryCoordinator::retryingMessage;
    const auto hash = [](const char *account) { return Recording::accountHash(QString::fromLatin1(account)); };
    struct Case
    {
        const char *name;
        const char *signedIn; // nullptr: nobody
        std::vector<Shown> digest;
    };
    // The cases run in order, and each starts from the session the previous one left. The
    // colleague is still signed in from above, so the first case signs nobody in. With nobody
    // signed in, both retrying failures form one group of count 2.
    const Case cases[] = {
        { "the colleague", colleague, { { keychain, 1, std::nullopt }, { retrying, 1, hash(colleague) } } },
        { "nobody, who is shown everything", nullptr,
            { { keychain, 1, std::nullopt }, { retrying, 2, hash(colleague) } } },
        { "the clinician, back", clinician, { { keychain, 1, std::nullopt }, { retrying, 1, hash(clinician) } } },
        { "a third, with nothing of their own", absent, { { keychain, 1, std::nullopt } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in only when the wanted account differs from the current one, signing the current
        // one out first; the nobody case just signs out.
        if (c.signedIn && app.session().accountName() != QString::fromLatin1(c.signedIn)) {
            if (app.session().isSignedIn())
                app.session().signOut();
            signIn(c.signedIn);
        } else if (!c.signedIn) {
            app.session().signOut();
        }
        const std::vector<Shown> digest = shown();
        ASSERT_EQ(digest.size(), c.digest.size());
        for (std::size_t index = 0; index < digest.size(); ++index) {
            EXPECT_EQ(digest[index].message, c.digest[index].message) << index;
            EXPECT_EQ(digest[index].count, c.digest[index].count) << index;
            EXPECT_EQ(digest[index].account, c.digest[index].account) << index;
        }
        // The attention count equals the number of digest groups shown: two, or one for the
        // clinician with nothing of their own.
        EXPECT_EQ(app.attentionCount(), int(c.digest.size()));
    }
    EXPECT_EQ(app.issueLog().entries().size(), 3) << "every issue is kept, shown or not";
}

TEST_F(AppModelAccountsTest, AVisitThatDidNotFinishLastTimeIsToldToItsOwnClinicianOnly)
{
    // Each clinician left a visit the app closed on while it recorded; its audio file is still there.
    const QString folder = StorageLocations::recordingsFolderURL();
    QDir().mkpath(folder);
    // A reporter of its own, so whatever this store reports never reaches the app's log.
    IssueReporter unseen;
    RecordingStore store(folder, unseen);
    for (const char *account : { clinician, colleague }) {
        Recording interrupted;
        interrupted.id = QUuid::createUuid();
        interrupted.startedAt = Date::now().addingSeconds(-120);
        // Left capturing, with a microphone track whose outcome is absent, as a run that stopped
        // mid-recording leaves it.
        interrupted.state = Recording::State::capturing();
        interrupted.startMode = CaptureMode::visit;
        interrupted.account = Recording::accountHash(QString::fromLatin1(account));
        // Not padded: with the counter at 1 and then 2, the names end in 1-microphone.wav and
        // 2-microphone.wav.
        const QString file = QDir(folder).filePath(QStringLiteral("mac-20260101-09000%1-microphone.wav").arg(++visits));
        QFile audio(file);
        ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
        audio.write(QByteArray(4096, '\1'));
        audio.close();
        interrupted.sources = { SourceTrack { SourceKind::microphone, QUrl::fromLocalFile(file), {}, std::nullopt } };
        store.upsert(interrupted);
    }
    AppModel &app = launch();
    // The launch's recovery raises one issue per account, hence at least two entries.
    ASSERT_TRUE(test::waitUntil([&] { return app.issueLog().entries().size() >= 2; }));

    // Each issue counts one visit, so each carries summaryMessage(1); with nobody signed in, the
    // two identical messages form one group of count 2.
    const QString summary = InterruptedVisitRecovery::summaryMessage(1);
    const auto shown = [&] {
        std::vector<std::pair<QString, int>> groups;
        for (const IssueGroup &group : app.issueLog().digest())
            groups.emplace_back(group.issue.message, group.count);
        return groups;
    };
    using Shown = std::vector<std::pair<QString, int>>;
    // Nobody signed in: both, as every issue is then.
    EXPECT_EQ(shown(), (Shown { { summary, 2 } }));
    // The colleague first, then the clinician, with the previous account signed out between them.
    for (const char *account : { colleague, clinician }) {
        SCOPED_TRACE(account);
        if (app.session().isSignedIn())
            app.session().signOut();
        signIn(account);
        EXPECT_EQ(shown(), (Shown { { summary, 1 } })) << "their own visit's, not the other's";
        ASSERT_EQ(app.issueLog().digest().size(), 1);
        EXPECT_EQ(app.issueLog().digest()[0].issue.account, Recording::accountHash(QString::fromLatin1(account)));
    }
}

} // namespace
} // namespace velmora
