#include "ExecutableJourney.h"

#include "Platform/SettingsFile.h"
#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/app/QuitWarning.h"
#include "VelmoraCaptureCore/service/KeychainStore.h"
#include "VelmoraCaptureCore/service/SignOutKeeper.h"
#include "VelmoraCaptureCore/service/SignOutRecord.h"
#include "VelmoraCaptureCore/views/popover/SignInFormState.h"

#include "support/UnwritableFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <csignal>

namespace velmora::test {
namespace {

constexpr auto colleague = "colleague@example.test";

/// The executable with its windows read and worked through the accessibility bus, as a screen reader
/// has them, its buttons pressed and its fields filled by name. Without a tray host the popover's content
/// is an ordinary window, which assistive technology reaches (a tray's popup it does not list), shown at
/// launch and again by a second start.
class PopoverJourneyTest : public ExecutableJourneyTest
{
protected:
    void SetUp() override
    {
        ExecutableJourneyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFileInfo::exists(launcher))
            GTEST_SKIP() << "at-spi2-core is not installed";
        emulator.addAccount({ QString::fromLatin1(colleague), {}, QString::fromLatin1(password), {},
            emulator::ServiceEmulator::defaultProfile() });
        accessibility = std::make_unique<Child>(
            launcher, QStringList { QStringLiteral("--launch-immediately") }, environment, QProcess::SeparateChannels);
        ASSERT_TRUE(accessibility->started());
        ASSERT_TRUE(waitUntil(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus"));
            },
            30s));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }

    void TearDown() override
    {
        ExecutableJourneyTest::TearDown();
        accessibility.reset();
    }

    /// Runs the accessibility client on the application's windows; answers whether it did what was asked.
    static bool accessible(const QStringList &arguments, QString *output = nullptr)
    {
        int exitCode = -1;
        const QString said = run(QStringLiteral("/usr/bin/python3"),
            QStringList { QStringLiteral(VELMORA_ACCESSIBLE_WINDOW), QStringLiteral("VelmoraCapture") } + arguments,
            &exitCode);
        if (output)
            *output = said;
        return exitCode == 0;
    }
    /// What the showing windows say, one text each.
    static QStringList texts()
    {
        QString said;
        accessible({ QStringLiteral("texts") }, &said);
        return said.split(u'\n', Qt::SkipEmptyParts);
    }
    static bool says(const QString &text)
    {
        const QStringList shown = texts();
        return std::any_of(shown.begin(), shown.end(), [&](const QString &line) { return line.contains(text); });
    }
    /// Presses the button named name once it shows and can be pressed.
    static bool press(const QString &name)
    {
        return waitUntil([&] { return accessible({ QStringLiteral("press"), name }); }, 30s);
    }

    /// A second start has the running one show its popover.
    void openPopover()
    {
        auto second = start();
        ASSERT_TRUE(second->process().waitForFinished(20000));
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Quit")); }, 30s))
            << "the popover shows: " << texts().join(u'|').toStdString();
    }
    void signOutInPopover()
    {
        openPopover();
        ASSERT_TRUE(press(QStringLiteral("Account")));
        ASSERT_TRUE(press(QStringLiteral("Sign Out")));
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Not signed in.")); }, 30s));
        ASSERT_TRUE(press(QStringLiteral("Back")));
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Sign In")); }, 30s)) << texts().join(u'|').toStdString();
    }
    void signInInPopover(const char *account)
    {
        ASSERT_TRUE(waitUntil([&] {
            return accessible({ QStringLiteral("fill"), QStringLiteral("0"), QString::fromLatin1(account) })
                && accessible({ QStringLiteral("fill"), QStringLiteral("1"), QString::fromLatin1(password) });
        }));
        ASSERT_TRUE(press(QStringLiteral("Sign In")));
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s))
            << texts().join(u'|').toStdString();
    }

    /// Visits the service turns away, then a session the service ends, which one more visit's delivery
    /// finds out: the clinician's visits wait while the popover asks for a sign-in.
    void visitsWaitAndTheSessionEnds(int refusedVisits)
    {
        emulator.respond(QStringLiteral("recordings/upload-url"), 503, {}, -1);
        for (int visit = 0; visit < refusedVisits; ++visit) {
            const int refused = emulator.requestCount(QStringLiteral("recordings/upload-url"));
            ASSERT_TRUE(recordVisit());
            ASSERT_TRUE(waitUntil(
                [&] { return emulator.requestCount(QStringLiteral("recordings/upload-url")) > refused; }, 60s));
        }
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Upload failed.")); }, 60s))
            << texts().join(u'|').toStdString();
        emulator.clearRules();
        emulator.expireAccessTokens();
        emulator.revokeRefreshTokens();
        ASSERT_TRUE(recordVisit());
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Sign In")); }, 60s)) << texts().join(u'|').toStdString();
        ASSERT_EQ(stored().size(), size_t(refusedVisits + 1));
    }

    /// Records a visit of a few seconds with the shortcut; answers it as it was stored when it began.
    std::optional<Recording> recordVisit()
    {
        std::optional<Recording> visit;
        if (!pressShortcut() || !waitUntil([&] { return (visit = capturing()).has_value(); }, 20s))
            return std::nullopt;
        waitUntil([] { return false; }, 2s);
        if (!pressShortcut())
            return std::nullopt;
        return visit;
    }
    /// What the Issues screen lists, opened from the root and left again; empty when the root offers no
    /// Issues row.
    QStringList issuesShown()
    {
        QString row;
        EXPECT_TRUE(waitUntil([&] {
            row.clear();
            const QStringList shown = texts();
            if (!shown.contains(QStringLiteral("Quit")))
                return false;
            for (const QString &text : shown)
                if (text == u"Issues" || text.startsWith(QStringLiteral("Issues (")))
                    row = text;
            return true;
        }));
        if (row.isEmpty())
            return {};
        EXPECT_TRUE(press(row));
        EXPECT_TRUE(waitUntil([] { return says(QStringLiteral("Only covers since")); }, 30s));
        const QStringList listed = texts();
        EXPECT_TRUE(press(QStringLiteral("Back")));
        EXPECT_TRUE(waitUntil([] { return says(QStringLiteral("Quit")); }, 30s));
        return listed;
    }
    static bool anySays(const QStringList &shown, const QString &text)
    {
        return std::any_of(shown.begin(), shown.end(), [&](const QString &line) { return line.contains(text); });
    }

    std::optional<Recording> storedVisit(const QUuid &id) const
    {
        for (const Recording &recording : stored())
            if (recording.id == id)
                return recording;
        return std::nullopt;
    }
    std::unique_ptr<Child> accessibility;
};

TEST_F(PopoverJourneyTest, AVisitsDeliveryStaysWithItsClinicianAcrossASignOutAndAColleaguesSignInInThePopover)
{
    const QString mine = QString::fromLatin1(clinician);
    const QString theirs = QString::fromLatin1(colleague);
    signInBefore();
    app = start();
    ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s)) << texts().join(u'|').toStdString();

    // Held once at storage, once at the signed URL: each time the clinician signs out in the popover and a
    // colleague signs in before the answer comes.
    int theirVisits = 0;
    for (const QString &held : { QStringLiteral("upload/*"), QStringLiteral("recordings/upload-url") }) {
        SCOPED_TRACE(held.toStdString());
        const std::size_t mineBefore = emulator.recordings(mine).size();
        emulator.clearRequests();
        emulator.hold(held);
        const std::optional<Recording> visit = recordVisit();
        ASSERT_TRUE(visit);
        ASSERT_EQ(visit->account, Recording::accountHash(mine));
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount(held) == 1; }, 60s));

        signOutInPopover();
        signInInPopover(colleague);
        EXPECT_EQ(emulator.release(held), 1);

        // The colleague's own visit goes to the colleague; the clinician's waits in the index, theirs.
        const std::optional<Recording> own = recordVisit();
        ASSERT_TRUE(own);
        ++theirVisits;
        ASSERT_TRUE(waitUntil([&] { return emulator.recordings(theirs).size() >= std::size_t(theirVisits); }, 60s));
        EXPECT_EQ(emulator.recordings(theirs).size(), std::size_t(theirVisits)) << "nothing else went to the colleague";
        for (const QString &step :
            { QStringLiteral("recordings/upload-url"), QStringLiteral("recordings/from-storage") }) {
            const auto requests = emulator.requests();
            EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [&](const auto &request) { return request.route == step && request.account == theirs; }),
                1)
                << step.toStdString() << " was sent for the colleague only for their own visit";
        }
        EXPECT_TRUE(waitUntil([&] { return !storedVisit(own->id); }, 30s));
        const std::optional<Recording> waiting = storedVisit(visit->id);
        ASSERT_TRUE(waiting) << "the clinician's visit is kept";
        EXPECT_EQ(waiting->account, visit->account);
        EXPECT_EQ(waiting->deliveryAttempts, 0);

        // Back in the popover, the clinician's own sign-in delivers it to them, once.
        signOutInPopover();
        signInInPopover(clinician);
        EXPECT_TRUE(waitUntil([&] { return !storedVisit(visit->id); }, 60s)) << "delivered once its clinician is back";
        EXPECT_EQ(emulator.recordings(mine).size(), mineBefore + 1);
    }
}

TEST_F(PopoverJourneyTest, ADeleteAnsweredAfterAColleagueSignedInIsNeitherSentAgainNorReportedToThem)
{
    const QString mine = QString::fromLatin1(clinician);
    const QString theirs = QString::fromLatin1(colleague);
    signInBefore();
    app = start();
    ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s)) << texts().join(u'|').toStdString();
    ASSERT_TRUE(recordVisit());
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings(mine).size() == 1 && stored().empty(); }, 60s));
    const QString recording = QString::fromStdString(emulator.recordings(mine)[0].at("id"));

    // The clinician deletes it in Recent; the service's answer, a 401 as their token ran out, is held.
    emulator::ServiceEmulator::Rule refused;
    refused.method = "DELETE";
    refused.route = QStringLiteral("recordings/") + recording;
    refused.reply = emulator::ServiceEmulator::Reply { 401, R"({"detail":"Not authenticated"})", {}, false };
    refused.held = true;
    emulator.addRule(refused);
    openPopover();
    ASSERT_TRUE(press(QStringLiteral("Recent")));
    ASSERT_TRUE(press(QStringLiteral("delete")));
    ASSERT_TRUE(press(QStringLiteral("confirm delete")));
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount(refused.route) == 1; }, 30s));
    ASSERT_TRUE(press(QStringLiteral("Back")));

    // A colleague signs in in the popover before the answer comes.
    signOutInPopover();
    signInInPopover(colleague);
    emulator.clearRequests();
    EXPECT_EQ(emulator.release(refused.route), 1);

    // The colleague's Recent and Issues say nothing of it, and nothing was refreshed or sent again for them.
    ASSERT_TRUE(press(QStringLiteral("Recent")));
    ASSERT_TRUE(waitUntil([&] { return emulator.requestCount(QStringLiteral("recordings"), "GET") >= 1; }, 30s));
    const QString notice = QStringLiteral("could not be deleted");
    EXPECT_FALSE(waitUntil([&] { return says(notice); }, 3s)) << texts().join(u'|').toStdString();
    ASSERT_TRUE(press(QStringLiteral("Back")));
    ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s));
    const QStringList issues = issuesShown();
    EXPECT_FALSE(anySays(issues, notice)) << issues.join(u'|').toStdString();
    EXPECT_EQ(emulator.requestCount(refused.route, "DELETE"), 0) << "not sent again";
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/refresh")), 0) << "nothing refreshed for the colleague";
    for (const auto &request : emulator.requests()) {
        EXPECT_TRUE(request.account.isEmpty() || request.account == theirs) << request.route.toStdString();
    }
    EXPECT_EQ(emulator.recordings(mine).size(), 1u) << "the clinician's recording is still there";
}

TEST_F(PopoverJourneyTest, AColleagueSigningInAfterAnotherClinicianSessionEndedIsToldNothingOfTheirVisits)
{
    signInBefore();
    app = start();
    ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s)) << texts().join(u'|').toStdString();

    // Two visits while the service turns uploads away; then the service ends the clinician's session.
    visitsWaitAndTheSessionEnds(2);
    if (HasFatalFailure())
        return;

    // A colleague who has recorded nothing signs in: the popover and the quit speak of them only.
    signInInPopover(colleague);
    for (const QString &text : { QStringLiteral("Upload failed"), QStringLiteral("session has expired") })
        EXPECT_FALSE(waitUntil([&] { return says(text); }, 3s)) << texts().join(u'|').toStdString();
    ASSERT_TRUE(press(QStringLiteral("Quit")));
    EXPECT_TRUE(app->process().waitForFinished(30000))
        << "quit without a warning: " << texts().join(u'|').toStdString();
    EXPECT_EQ(app->process().exitCode(), 0);
    EXPECT_EQ(stored().size(), 3u) << "the clinician's visits wait for them";
    EXPECT_TRUE(emulator.recordings().empty());
}

TEST_F(PopoverJourneyTest, AColleagueIsShownNoneOfAnotherClinicianIssuesWhichAreThereAgainOnceTheyAreBack)
{
    signInBefore();
    app = start();
    ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s)) << texts().join(u'|').toStdString();

    // The clinician's visit is turned away by the service; then the service ends their session.
    visitsWaitAndTheSessionEnds(1);
    if (HasFatalFailure())
        return;

    const QString retrying = QStringLiteral("Couldn't send the visit to Velmora yet");
    const QString signedOut = QStringLiteral("signed out of Velmora");
    // Nobody signed in: the issues are listed as they always were.
    QStringList shown = issuesShown();
    EXPECT_TRUE(anySays(shown, retrying)) << shown.join(u'|').toStdString();

    // A colleague signs in: neither the root's count nor the screen speaks of the clinician's visits.
    signInInPopover(colleague);
    shown = issuesShown();
    for (const QString &theirs : { retrying, signedOut })
        EXPECT_FALSE(anySays(shown, theirs)) << shown.join(u'|').toStdString();

    // The clinician is back: their issues are there again.
    signOutInPopover();
    signInInPopover(clinician);
    shown = issuesShown();
    EXPECT_TRUE(anySays(shown, retrying)) << shown.join(u'|').toStdString();
}

TEST_F(PopoverJourneyTest, ASignOutNeitherPlaceCanTakeIsToldAndWrittenAgainUntilOneDoesAndHoldsAtTheNextLaunch)
{
    const pid_t daemon = keychainDaemon();
    ASSERT_GT(daemon, 0);
    const QString folder = settingsHome.filePath(QStringLiteral("Velmora"));
    const QString recordings = StorageLocations::recordingsFolderURL();
    const QString secondFile = QDir(recordings).filePath(SignOutRecord::secondFileName);
    const auto recordIn = [](const QString &file) {
        return SettingsFile::storedValue(file, SignOutRecord::key) == QStringLiteral("true");
    };
    const auto signInItems = [] {
        QStringList items = keychainUsers();
        items.removeAll(KeychainStore::rawValue(KeychainStore::Key::installID));
        return items;
    };
    const QString notice = SignInFormState::signOutAtRiskNotice;
    const QString told
        = SignOutKeeper::atRiskMessage(QStringLiteral("~/x"), QStringLiteral("~/y")).section(u'(', 0, 0).trimmed();

    for (const auto cause : { UnwritableFolder::Cause::readOnly, UnwritableFolder::Cause::full }) {
        SCOPED_TRACE(UnwritableFolder::name(cause));
        signInBefore();
        StorageLocations::createPrivateFolder(recordings);
        app = std::make_unique<Child>(
            QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment, QProcess::MergedChannels);
        QByteArray log;
        const auto logged = [&](const QByteArray &line, std::chrono::seconds timeout = 60s) {
            return waitUntil(
                [&] {
                    log += app->process().readAll();
                    return log.contains(line);
                },
                timeout);
        };
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Start Visit")); }, 30s))
            << texts().join(u'|').toStdString();

        // The keychain gives no answer, and neither the settings folder nor the recordings folder takes
        // anything, when the clinician signs out.
        openPopover();
        ASSERT_TRUE(press(QStringLiteral("Account")));
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Sign Out")); }, 30s));
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        bool stopped = true;
        const auto continued = qScopeGuard([&] {
            if (stopped)
                ::kill(daemon, SIGCONT);
        });
        std::optional<UnwritableFolder> settingsUnwritable(std::in_place, folder, cause);
        std::optional<UnwritableFolder> recordingsUnwritable(std::in_place, recordings, cause);
        if (!settingsUnwritable->isValid() || !recordingsUnwritable->isValid())
            GTEST_SKIP() << UnwritableFolder::unavailable;
        ASSERT_TRUE(press(QStringLiteral("Sign Out")));
        ASSERT_TRUE(waitUntil([] { return says(QStringLiteral("Not signed in.")); }, 30s));
        ASSERT_TRUE(press(QStringLiteral("Back")));
        EXPECT_TRUE(waitUntil([&] { return says(notice); }, 10s)) << texts().join(u'|').toStdString();

        // Written again and again, on growing waits, and the sign-in form says so all along: after the
        // attempts at about 2 and 6 s, and the one at about 30 s.
        for (const QByteArray &next :
            { QByteArray("writing it down again in 8 s"), QByteArray("writing it down again in 32 s") }) {
            ASSERT_TRUE(logged(next)) << next.toStdString() << " in " << log.toStdString();
            EXPECT_TRUE(says(notice)) << next.toStdString() << ": " << texts().join(u'|').toStdString();
            EXPECT_FALSE(recordIn(secondFile));
        }
        // Once the keychain has failed to remove the sign-in too, the issue says what to do, and Quit says
        // what a quit now would undo.
        ASSERT_TRUE(logged("[keychainWriteFailed]", 120s)) << log.toStdString();
        QStringList issues = issuesShown();
        EXPECT_TRUE(anySays(issues, told)) << issues.join(u'|').toStdString();
        EXPECT_TRUE(says(notice)) << texts().join(u'|').toStdString();
        ASSERT_TRUE(press(QStringLiteral("Quit")));
        EXPECT_TRUE(waitUntil([] { return says(QuitWarning::signOutUnsavedText); }, 10s))
            << texts().join(u'|').toStdString();
        ASSERT_TRUE(press(QStringLiteral("Keep Running")));

        // The recordings folder takes writes again: the next attempt puts the record beside the index, and
        // the notice, the issue and the quit warning go, though the settings take nothing yet.
        ASSERT_TRUE(recordingsUnwritable->lift());
        EXPECT_TRUE(waitUntil([&] { return recordIn(secondFile); }, 60s)) << log.toStdString();
        EXPECT_TRUE(waitUntil([&] { return !says(notice); }, 10s)) << texts().join(u'|').toStdString();
        issues = issuesShown();
        EXPECT_FALSE(anySays(issues, told)) << issues.join(u'|').toStdString();

        // Quit, at once, with the keychain still stuck and the settings still unwritable; by the next launch
        // the keychain answers and the settings take writes again. That launch is signed out, removes the
        // sign-in and clears the record.
        ASSERT_TRUE(press(QStringLiteral("Quit")));
        ASSERT_TRUE(app->process().waitForFinished(60000)) << texts().join(u'|').toStdString();
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        stopped = false;
        settingsUnwritable.reset();
        ASSERT_FALSE(signInItems().isEmpty()) << "the keychain never carried the sign-out out";
        app = start();
        EXPECT_TRUE(waitUntil([&] { return signInItems().isEmpty(); }, 30s)) << signInItems().join(u' ').toStdString();
        EXPECT_TRUE(waitUntil([] { return says(QStringLiteral("Sign In")); }, 30s)) << texts().join(u'|').toStdString();
        EXPECT_FALSE(says(QStringLiteral("Start Visit")));
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(secondFile); }, 30s));
        app.reset();
        recordingsUnwritable.reset();
    }
}

} // namespace
} // namespace velmora::test
