/*
 * Runs the application model end to end through AppModelFixture. Each test launches a model
 * against the service emulator and the test audio server, usually signs in, then drives it the way
 * a user would: starting and stopping visits, refreshing the account, opening the recordings
 * folder. Outcomes are read from several places together: the recorder state, the capture fault
 * and quit warning the model shows, the recordings store, the requests the emulator received, the
 * mixed file it stored, and the reported issues. A test that closes the model partway goes through
 * the fixture's close, which waits for session restore before ending the model.
 */
#include "AppVisitsFixture.h"

#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/app/HotkeyController.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/RecentFeed.h"

#include "appmodelrules/InterruptedVisits.h"
#include "support/QStringPrinter.h"

#include <QDesktopServices>
#include <QElapsedTimer>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

// Adds nothing to the fixture; it only gives these tests their own suite name.
class AppVisitsTest : public AppModelFixture
{
};

/// Takes the URLs the desktop would be asked to open.
class OpenedURLs : public QObject
{
    Q_OBJECT

public:
    // Routes every file URL that the model asks the desktop to open into this object's open slot,
    // instead of to a real file manager.
    OpenedURLs() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Removes the handler again, so later tests open file URLs normally.
    ~OpenedURLs() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // The URLs received, in order.
    QList<QUrl> urls;

public slots:
    // Found by name through the slot string given to setUrlHandler, so its name and signature must
    // stay as they are.
    void open(const QUrl &url) { urls << url; }
};

TEST_F(AppVisitsTest, AVisitStartedAndStoppedThroughTheModelIsMixedWithBothTonesAndDelivered)
{
    AppModel &app = launch();
    signIn();
    // Plants a stale fault, so the next line can show that a start clears it.
    app.setCaptureFault(QStringLiteral("left from before"));
    // The clinician's voice: a 440 Hz tone on the microphone feed, running for the whole capture.
    Tone voice(micFeed, 440.0, 12.0);
    ASSERT_TRUE(voice.waitUntilPlaying());

    runSync(app.startVisit(CaptureMode::visit));
    ASSERT_TRUE(app.recorder().state().is(Recorder::State::Case::capturing));
    EXPECT_EQ(app.captureFault(), std::nullopt) << "a start clears the fault";
    EXPECT_EQ(app.quitWarning(), "A visit is still recording. Quitting will end it.");
    QElapsedTimer sinceStart;
    sinceStart.start();

    // A start while a capture runs is silent.
    app.setCaptureFault(QStringLiteral("kept"));
    // A second start while capturing returns without touching the fault or the capture already
    // running.
    runSync(app.startVisit(CaptureMode::dictation));
    EXPECT_EQ(app.captureFault(), "kept");
    app.setCaptureFault(std::nullopt);

    // The patient speaks from about 1.5 s to 3 s into the visit.
    waitUntil([&] { return sinceStart.elapsed() >= 1500; }, 5s);
    // The time the patient tone is created, in seconds since the start, used as the reference for
    // the onset found in the mix.
    const double patientFrom = double(sinceStart.elapsed()) / 1000.0;
    // The patient: a 1000 Hz tone on the speakers sink for 1.5 s, so it reaches the recording
    // through the system-audio source.
    std::unique_ptr<Tone> patient = std::make_unique<Tone>(speakers, 1000.0, 1.5);
    // Waits past the patient's 1.5 s before the player is destroyed, and leaves a tail of
    // clinician-only audio before the stop.
    waitUntil([] { return false; }, 3500ms);
    patient.reset();

    runSync(app.stopVisit());
    EXPECT_TRUE(app.recorder().state().is(Recorder::State::Case::idle));
    EXPECT_EQ(app.captureFault(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 20s));
    ASSERT_EQ(registrations().size(), 1u);
    // A visit registers with the dictation flag false; the dictation test checks that the flag is
    // true.
    EXPECT_FALSE(registrations()[0].at("dictation").get<bool>());
    ASSERT_TRUE(waitUntil([&] { return app.store().all().empty(); }, 10s)) << "confirmed and gone from the store";
    EXPECT_EQ(app.quitWarning(), std::nullopt);

    // QDir::Time sorts the newest file first, which is the mix just delivered.
    const QStringList stored = QDir(emulator.storageDirectory()).entryList(QDir::Files, QDir::Time);
    ASSERT_FALSE(stored.isEmpty());
    const std::optional<Sound> mix = Sound::read(QDir(emulator.storageDirectory()).filePath(stored.front()));
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->info.samplerate, 16000);
    EXPECT_GT(mix->seconds(), 4.0);
    // The clinician throughout.
    EXPECT_GT(mix->bandAmplitude(440.0, 0.3, 1.2), 0.1);
    EXPECT_GT(mix->bandAmplitude(440.0, mix->seconds() - 1.0, mix->seconds() - 0.1), 0.1);
    // The patient where it was played: not before the player started, then for the tone's 1.5 s. When
    // the player's sound begins depends on how quickly it starts, so the onset is found in the mix.
    std::vector<double> heard;
    std::string profile;
    // Slides a 0.1 s window across the mix, keeping each window start where the 1000 Hz band is
    // above 0.1. The profile string of levels is printed with any failure.
    for (double at = 0.0; at + 0.1 <= mix->seconds(); at += 0.1) {
        const double level = mix->bandAmplitude(1000.0, at, at + 0.1);
        if (level > 0.1)
            heard.push_back(at);
        profile += std::to_string(int(100 * level)) + " ";
    }
    ASSERT_FALSE(heard.empty()) << profile;
    // The onset may be at most 0.3 s before the tone was created and at most 1.5 s after it.
    EXPECT_GE(heard.front(), patientFrom - 0.3) << profile;
    EXPECT_LE(heard.front(), patientFrom + 1.5) << profile;
    // The heard span, from the first window start to the end of the last window, must be 1.5 s
    // give or take 0.35.
    EXPECT_NEAR(heard.back() + 0.1 - heard.front(), 1.5, 0.35) << profile;
    // Checks that there are no gaps. For example, windows from 2.0 s to 3.4 s make 14 steps, so 15
    // windows must have been heard; one silent window in between would leave 14.
    EXPECT_EQ(heard.size(), std::size_t(std::lround((heard.back() - heard.front()) / 0.1)) + 1)
        << "one unbroken span: " << profile;
    // Degraded issues may occur while audio is captured; only a failed issue counts against the
    // visit.
    for (const CaptureIssue &issue : takeIssues())
        EXPECT_NE(issue.severity, CaptureIssue::Severity::failed) << issue.message.toStdString();
}

TEST_F(AppVisitsTest, ADictationRecordsTheMicrophoneAloneAndIsDeliveredAsOne)
{
    AppModel &app = launch();
    signIn();
    Tone voice(micFeed, 440.0, 8.0);
    ASSERT_TRUE(voice.waitUntilPlaying());

    runSync(app.startVisit(CaptureMode::dictation));
    ASSERT_TRUE(app.recorder().state().is(Recorder::State::Case::capturing));
    // A dictation records one source, the microphone, where a visit also records system audio.
    ASSERT_EQ(app.recorder().state().recording()->sources.size(), 1u);
    app.recorder().pause();
    EXPECT_TRUE(app.isPaused());
    // Pausing takes the highest precedence in the quit warning, even though a capture is still
    // open.
    EXPECT_EQ(app.quitWarning(), "A visit is paused. Quitting will end it.");
    app.recorder().resume();
    waitUntil([] { return false; }, 2500ms);
    runSync(app.stopVisit());

    ASSERT_TRUE(waitUntil([&] { return emulator.recordings().size() == 1; }, 20s));
    ASSERT_EQ(registrations().size(), 1u);
    EXPECT_TRUE(registrations()[0].at("dictation").get<bool>());
    EXPECT_EQ(app.captureFault(), std::nullopt);
    // A stop with nothing capturing changes nothing.
    app.setCaptureFault(QStringLiteral("kept"));
    // A stop while idle returns without touching the fault.
    runSync(app.stopVisit());
    EXPECT_EQ(app.captureFault(), "kept");
}

TEST_F(AppVisitsTest, AVisitIsRecordedOnlyUnderTheAccountSignedInWhenItWasAskedFor)
{
    AppModel &app = launch();
    ASSERT_TRUE(waitUntil([&] { return app.session().isRestored(); }));
    // Signed out, the start is refused before the recorder leaves idle, and nothing is stored.
    runSync(app.startVisit(CaptureMode::dictation));
    EXPECT_TRUE(app.recorder().state().is(Recorder::State::Case::idle));
    EXPECT_EQ(app.captureFault(), HotkeyController::signedOutBody);
    EXPECT_TRUE(app.store().all().empty()) << "nothing recorded without an account";

    // A sign-out while the recorder starts: the visit stays the clinician's, delivered only to them.
    signIn();
    // Signs out at the moment the recorder reports that it is starting. By then the start has
    // already taken the account it was asked under.
    QMetaObject::Connection signOut = QObject::connect(&app.recorder(), &Recorder::isStartingChanged, [&] {
        if (app.recorder().isStarting())
            app.session().signOut();
    });
    runSync(app.startVisit(CaptureMode::dictation));
    QObject::disconnect(signOut);
    ASSERT_TRUE(app.recorder().state().is(Recorder::State::Case::capturing));
    EXPECT_FALSE(app.session().isSignedIn());
    // The recording carries a hash of the clinician's address, taken when the start was asked for,
    // not the signed-out session.
    EXPECT_EQ(app.recorder().state().recording()->account, Recording::accountHash(QString::fromLatin1(clinician)));
    runSync(app.stopVisit());
    // With nobody signed in, the stopped visit is not delivered to anyone.
    EXPECT_TRUE(emulator.recordings().empty());
}

TEST_F(AppVisitsTest, AVisitWhoseMixFailsShowsItsFaultAndIsKeptUnsent)
{
    AppModel &app = launch();
    signIn();
    Tone voice(micFeed, 440.0, 6.0);
    ASSERT_TRUE(voice.waitUntilPlaying());
    runSync(app.startVisit(CaptureMode::visit));
    ASSERT_TRUE(app.recorder().state().is(Recorder::State::Case::capturing));
    // Records for 1.5 s, so there is real audio for the mix to fail on.
    waitUntil([] { return false; }, 1500ms);
    // A file where the mixing folder should be: the mix cannot be staged.
    QDir(StorageLocations::mixingFolderURL()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(StorageLocations::mixingFolderURL()).path()));
    // A plain file at the mixing folder's path means the mix cannot be staged there when the visit
    // stops.
    QFile blocker(StorageLocations::mixingFolderURL());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    runSync(app.stopVisit());

    const std::vector<Recording> kept = app.store().all();
    ASSERT_EQ(kept.size(), 1u);
    // The failed mix is kept as needing attention, with the reason that the fault text below also
    // shows.
    EXPECT_EQ(kept[0].state,
        Recording::State::needsAttention(QStringLiteral("the recorded audio could not be combined into one file")));
    EXPECT_EQ(app.captureFault(),
        "This visit was not recorded properly: the recorded audio could not be combined into one file. It is kept "
        "on this computer.");
    // The recording still counts as pending delivery, yet after 300 ms no upload URL has been
    // asked for, so it is held back rather than sent.
    EXPECT_EQ(app.delivery().pending().size(), 1);
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(emulator.requestCount(QStringLiteral("recordings/upload-url")), 0);
    // A recording needing attention does not count toward the quit warning.
    EXPECT_EQ(app.quitWarning(), std::nullopt);

    // The next start clears the fault.
    QFile::remove(StorageLocations::mixingFolderURL());
    runSync(app.startVisit(CaptureMode::dictation));
    EXPECT_EQ(app.captureFault(), std::nullopt);
    runSync(app.stopVisit());
}

TEST_F(AppVisitsTest, AStartThatFailsSaysWhyWithTheSystemAudioHintOnlyForAVisit)
{
    // A file stands where the recordings folder should be made: the recorder's start throws.
    ASSERT_TRUE(QDir().mkpath(home.path(QStringLiteral("Blocked"))));
    QFile blocker(home.path(QStringLiteral("Blocked/Recordings")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppModel::Configuration blocked = configuration();
    // The recordings folder would have to be made inside a plain file, so the recorder's start
    // fails.
    blocked.recordingsFolder = blocker.fileName() + QStringLiteral("/Visits");
    AppModel &app = launch(blocked);
    signIn();
    // Drains the issues from launch and sign-in, so only those raised by the start are counted.
    takeIssues();

    runSync(app.startVisit(CaptureMode::visit));
    EXPECT_TRUE(app.recorder().state().is(Recorder::State::Case::idle));
    ASSERT_TRUE(app.captureFault());
    // The setup hint is appended only for a visit, because only a visit records system audio.
    const QString hint = QStringLiteral(
        ". To check what Velmora can record on this computer, choose Set Up Again… in Velmora's Settings.");
    ASSERT_TRUE(app.captureFault()->endsWith(hint)) << app.captureFault()->toStdString();
    // The description is what remains once the hint is cut off. The issue's error metadata must
    // equal it.
    const QString description = app.captureFault()->chopped(hint.size());
    EXPECT_FALSE(description.isEmpty());
    std::vector<CaptureIssue> issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(issues[0].code, CaptureIssue::Code::captureStartFailed);
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("mode")), "visit");
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("error")), description);

    runSync(app.startVisit(CaptureMode::dictation));
    // A dictation start that fails the same way shows the description alone, with no hint.
    EXPECT_EQ(app.captureFault(), description);
    issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].metadata.value(QStringLiteral("mode")), "dictation");
}

TEST_F(AppVisitsTest, InterruptedVisitsAreMarkedOrMixedAgainAtLaunchAndTheMixedOneIsDelivered)
{
    launch();
    signIn();
    // Closes the first model so that the store below can be written without a running model.
    close();

    ASSERT_TRUE(QDir().mkpath(folder));
    Recording unfinished = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    // Unfinished: the recording is still marked capturing, and its second source has no outcome.
    unfinished.state = Recording::State::capturing();
    unfinished.sources[1].outcome.reset();
    Recording silent = interruptedVisit(folder, QStringLiteral("20260304-091000"));
    // Silent: every source wrote zero frames.
    for (SourceTrack &track : silent.sources)
        track.outcome->framesWritten = 0;
    const Recording intact = interruptedVisit(folder, QStringLiteral("20260304-092000"));
    {
        IssueReporter issues;
        RecordingStore store(folder, issues);
        for (const Recording &recording : { unfinished, silent, intact })
            store.upsert(recording);
    }

    AppModel &app = launch();
    // The first pass is done when the launch returns; the pending list already shows its marks.
    EXPECT_EQ(stored(unfinished.id)->state,
        Recording::State::needsAttention(QStringLiteral("the app closed before this visit finished processing")));
    EXPECT_EQ(
        stored(silent.id)->state, Recording::State::needsAttention(QStringLiteral("no audio was captured at all")));
    // All three recordings are listed as pending, including the two just marked as needing
    // attention.
    EXPECT_EQ(app.delivery().pending().size(), 3);

    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return !stored(intact.id); }, 10s)) << "delivered and confirmed";
    EXPECT_EQ(registrations()[0].at("idempotency_key").get<std::string>(),
        intact.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(app.store().all().size(), 2u);

    // The two marked visits are reported as a single summary issue with a count of 2, not one
    // issue each.
    ASSERT_TRUE(waitUntil([&] { return !app.issueLog().entries().isEmpty(); }));
    int summaries = 0;
    for (const CaptureIssue &issue : app.issueLog().entries()) {
        if (issue.code != CaptureIssue::Code::sourceProducedNothing)
            continue;
        ++summaries;
        EXPECT_EQ(issue.message,
            "2 visits did not finish processing last time. The audio is still in the recordings folder.");
        EXPECT_EQ(issue.metadata.value(QStringLiteral("count")), "2");
    }
    EXPECT_EQ(summaries, 1);
}

TEST_F(AppVisitsTest, ARefreshWhileTheAccountLoadsAsksOnceAndStillRebuildsTheRecentList)
{
    AppModel &app = launch();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return app.account().state().kind == AccountStatus::State::Case::loaded; }, 10s));
    const int profilesBefore = emulator.requestCount(QStringLiteral("auth/me"));
    // Holds every profile request for 1.5 s, so the first refresh stays loading while the second
    // one starts.
    emulator.delay(QStringLiteral("auth/me"), 1500ms);

    bool firstDone = false;
    bool secondDone = false;
    // Wraps a refresh in a coroutine that raises a flag when the refresh finishes, so the test can
    // observe the order in which they end.
    const auto refresh = [&](bool *done) -> QCoro::Task<> {
        co_await app.refreshAccount();
        *done = true;
    };
    QCoro::Task<> first = refresh(&firstDone);
    ASSERT_EQ(app.account().state().kind, AccountStatus::State::Case::loading);
    // A visit stored meanwhile shows once the second refresh has rebuilt the list.
    ASSERT_TRUE(QDir().mkpath(folder));
    Recording waiting = interruptedVisit(folder, QStringLiteral("20260304-090000"));
    waiting.state = Recording::State::needsAttention(QStringLiteral("no audio was captured at all"));
    app.store().upsert(waiting);
    // Starts while the first profile request is still held, after the visit has been stored.
    QCoro::Task<> second = refresh(&secondDone);

    ASSERT_TRUE(waitUntil([&] { return secondDone; }, 5s));
    // The second refresh finishes without waiting for the held profile, but it still rebuilds the
    // recent list, which now shows the stored visit.
    EXPECT_FALSE(firstDone) << "the second refresh did not wait for a profile of its own";
    EXPECT_TRUE(std::any_of(app.recent().entries().begin(), app.recent().entries().end(),
        [&](const RecentEntry &entry) { return entry.id == waiting.id.toString(QUuid::WithoutBraces).toUpper(); }));
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, 10s));
    // Only the first refresh requested a profile.
    EXPECT_EQ(emulator.requestCount(QStringLiteral("auth/me")), profilesBefore + 1);
    EXPECT_EQ(app.account().state().kind, AccountStatus::State::Case::loaded);
}

TEST_F(AppVisitsTest, OpeningTheRecordingsFolderMakesItFirstOrSaysWhyItCannot)
{
    // Installed before either model, so every folder the model opens is captured for the whole
    // test.
    OpenedURLs opened;
    {
        AppModel &app = launch();
        QDir(folder).removeRecursively();
        // The folder was just removed, so opening it must create it before the URL is handed on.
        app.openRecordingsFolder();
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(opened.urls, QList<QUrl> { QUrl::fromLocalFile(folder) });
        // Closes the first model before the second launch replaces it.
        close();
    }

    // A file stands where a folder of the path should be.
    QFile blocker(home.path(QStringLiteral("NotAFolder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppModel::Configuration blocked = configuration();
    // The path runs through a plain file, so the folder cannot be created.
    blocked.recordingsFolder = blocker.fileName() + QStringLiteral("/Recordings");
    AppModel &app = launch(blocked);
    // Drains the launch issues, so only the failed open is counted.
    takeIssues();
    app.openRecordingsFolder();
    EXPECT_EQ(opened.urls.size(), 1) << "nothing more was opened";
    const std::vector<CaptureIssue> issues = takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, CaptureIssue::Severity::failed);
    EXPECT_EQ(issues[0].message, "The recordings folder could not be opened because it could not be created.");
    EXPECT_FALSE(issues[0].metadata.value(QStringLiteral("error")).isEmpty());
}

TEST_F(AppVisitsTest, TheAttentionCountFollowsStrandedFilesAndIssueGroups)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    // Three audio files with no matching recording count as stranded at launch.
    for (const char *name : { "mac-20260101-100000.wav", "mac-20260101-110000.wav", "mac-20260101-120000.wav" }) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
    }
    AppModel &app = launch();
    int changes = 0;
    QObject::connect(&app, &AppModel::attentionCountChanged, [&] { ++changes; });
    // Right after launch the count is the three stranded files alone.
    EXPECT_EQ(app.attentionCount(), 3);

    // Ten reports in two kinds, one failed and one degraded, five of each.
    for (int i = 0; i < 5; ++i) {
        app.issues().report(CaptureIssue(
            CaptureIssue::Severity::failed, CaptureIssue::Code::visitStoreFailed, QStringLiteral("Could not save.")));
        app.issues().report(CaptureIssue(
            CaptureIssue::Severity::degraded, CaptureIssue::Code::uploadFailed, QStringLiteral("Not sent yet.")));
    }
    ASSERT_TRUE(waitUntil([&] { return app.issueLog().entries().size() == 10; }));
    // The ten reports count as two issue groups; with the three stranded files, the count is 5.
    EXPECT_EQ(app.attentionCount(), 5);
    EXPECT_GT(changes, 0);

    const int before = changes;
    // Deleting one stranded file through the audit lowers the count to 4 and emits the change
    // signal.
    app.audit().deleteFile(app.audit().stranded().front());
    EXPECT_EQ(app.attentionCount(), 4);
    EXPECT_GT(changes, before);
}

} // namespace
} // namespace velmora::test

#include "AppVisitsTest.moc"
