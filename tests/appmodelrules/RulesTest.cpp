/*
 * Checks three rule helpers of the app model against tables and worked examples. FreeSpace turns
 * an optional byte figure into a verdict and its wording, and finds that figure by asking a query
 * about the nearest folder that exists. QuitWarning picks the one most urgent warning for a quit
 * and appends the sentence about an unsaved sign-out. VisitFaultText words a faulty visit from its
 * mode and from whether it was delivered. Only the volume test reads the real file system; the
 * others use injected queries or recordings built in place.
 */
#include "VelmoraCaptureCore/app/FreeSpace.h"
#include "VelmoraCaptureCore/app/QuitWarning.h"
#include "VelmoraCaptureCore/app/VisitFaultText.h"

#include "support/QStringPrinter.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using Verdict = FreeSpace::Verdict;

// Each row sits on one edge of the verdict. No figure is unchecked. Anything below 607,744,000
// bytes is refused. From there up to 1,644,543,999 bytes is low, with a minute estimate of 15 at
// the lower edge and 59 at the upper. From 1,644,544,000 bytes up, it is enough, and the row with
// UINT64_MAX checks that the largest figure still lands there.
TEST(FreeSpaceTest, FigureDecidesRefusalWarningOrNothing)
{
    // Pairs a byte figure, or none, with the verdict it must produce.
    struct Row
    {
        std::optional<uint64_t> bytes;
        Verdict verdict;
    };
    const Row rows[] = {
        { std::nullopt, { Verdict::Case::unchecked, 0 } },
        { 0, { Verdict::Case::refused, 0 } },
        { 607'743'999, { Verdict::Case::refused, 0 } },
        { 607'744'000, { Verdict::Case::low, 15 } },
        { 1'644'543'999, { Verdict::Case::low, 59 } },
        { 1'644'544'000, { Verdict::Case::enough, 0 } },
        { UINT64_MAX, { Verdict::Case::enough, 0 } },
    };
    for (const Row &row : rows)
        EXPECT_EQ(FreeSpace::judge(row.bytes), row.verdict) << (row.bytes ? *row.bytes : 0);

    // The figure is shown in decimal megabytes to one place, so 607,743,999 bytes reads as 607.7
    // MB.
    EXPECT_EQ(FreeSpace::notEnoughSpaceText(607'743'999),
        "Not enough disk space to record a visit — 607.7 MB free. Free up space before starting.");
    // The low-space text takes the minute estimate from the verdict as it is.
    EXPECT_EQ(FreeSpace::lowSpaceText(15), "Disk space is low — roughly 15 minutes of recording left.");
}

TEST(FreeSpaceTest, AsksTheNearestFolderThatExists)
{
    // The temporary folder exists, so it is where a missing path below it stops its upward search.
    QTemporaryDir root;
    QStringList asked;
    // Records every path the query is asked about and reports 42 bytes for each, so the test can
    // see which folder was consulted.
    const FreeSpace::Query query = [&](const QString &path) -> std::optional<uint64_t> {
        asked << path;
        return 42;
    };
    const QString existing = root.filePath(QStringLiteral("Recordings"));
    ASSERT_TRUE(QDir().mkpath(existing));

    EXPECT_EQ(FreeSpace::available(existing, query), 42u);
    // A fresh install: neither the recordings folder nor its parent exists yet.
    EXPECT_EQ(FreeSpace::available(root.filePath(QStringLiteral("VelmoraCapture/Recordings")), query), 42u);
    // There is one query per call. The existing folder is asked as given. For the missing
    // two-level path, the search climbs past both missing levels and asks the temporary folder, in
    // its cleaned form.
    EXPECT_EQ(asked, QStringList({ existing, QDir::cleanPath(root.path()) }));

    // An empty path yields no figure.
    EXPECT_EQ(FreeSpace::available(QString(), query), std::nullopt);
    const FreeSpace::Query failing = [](const QString &) -> std::optional<uint64_t> { return std::nullopt; };
    // A query that fails yields no figure, even for a folder that exists.
    EXPECT_EQ(FreeSpace::available(existing, failing), std::nullopt);
}

// The overload without a query measures the real volume, starting from a path three levels below
// an existing folder.
TEST(FreeSpaceTest, ReadsTheVolumeFromTheFileSystem)
{
    QTemporaryDir root;
    const std::optional<uint64_t> figure = FreeSpace::available(root.filePath(QStringLiteral("not/yet/there")));
    ASSERT_TRUE(figure);
    // Other work on the machine writes meanwhile: the two readings agree to a few hundred megabytes.
    const qint64 reference = QStorageInfo(root.path()).bytesAvailable();
    // The allowed gap is 256 MiB in either direction.
    EXPECT_NEAR(double(*figure), double(reference), 256.0 * 1024 * 1024);
    EXPECT_GT(*figure, 0u);
}

// Builds a recording with a fresh random id and only its state set, so test recordings differ by
// state alone.
Recording withState(Recording::State state)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.state = std::move(state);
    return recording;
}

TEST(QuitWarningTest, SaysWhatQuittingInterruptsFirstAndASignOutItWouldUndo)
{
    const Recording waiting = withState(Recording::State::awaitingUpload());
    const Recording attention
        = withState(Recording::State::needsAttention(QStringLiteral("no audio was captured at all")));
    const Recording capturing = withState(Recording::State::capturing());
    const Recording uploaded = withState(Recording::State::uploaded(QStringLiteral("r1")));
    const QString signOut = QStringLiteral("Your sign-out is not saved yet. If you quit now, the account that signed "
                                           "out may be signed in again the next time you open the app.");
    // One scenario of the app's activity flags, its pending recordings and the sign-out flag, with
    // the warning expected, or none.
    struct Row
    {
        bool paused, recording, processing;
        QList<Recording> pending;
        bool signOutUnsaved;
        std::optional<QString> text;
    };
    // The rows fix the order of precedence: paused, then recording, then processing, then pending
    // uploads. Only recordings awaiting upload are counted; capturing, needing-attention and
    // uploaded ones are not. The count is worded in singular or plural, for example 3 of the 4 in
    // the fifth row. With nothing counted, there is no warning unless the sign-out sentence stands
    // alone.
    const Row rows[] = {
        { true, true, false, { waiting, waiting }, false, QStringLiteral("A visit is paused. Quitting will end it.") },
        { false, true, false, { waiting }, false, QStringLiteral("A visit is still recording. Quitting will end it.") },
        { false, false, true, { waiting }, false,
            QStringLiteral("A visit is still being processed. Quitting will interrupt it.") },
        { false, false, false, { waiting, attention }, false,
            QStringLiteral("1 visit has not reached Velmora yet. It will retry next time you open the app.") },
        { false, false, false, { waiting, waiting, capturing, waiting }, false,
            QStringLiteral("3 visits have not reached Velmora yet. They will retry next time you open the app.") },
        { false, false, false, {}, false, std::nullopt },
        { false, false, false, { attention, capturing, uploaded }, false, std::nullopt },
        // A sign-out neither place could keep is undone by a quit: said alone, or after what else is lost.
        { false, false, false, { attention }, true, signOut },
        { false, true, false, {}, true,
            QStringLiteral("A visit is still recording. Quitting will end it. ") + signOut },
        { false, false, false, { waiting }, true,
            QStringLiteral("1 visit has not reached Velmora yet. It will retry next time you open the app. ")
                + signOut },
    };
    // The fifth argument is empty in every row. A row's fields are streamed on failure to identify
    // it.
    for (const Row &row : rows)
        EXPECT_EQ(
            QuitWarning::text(row.paused, row.recording, row.processing, row.pending, std::nullopt, row.signOutUnsaved),
            row.text)
            << row.paused << row.recording << row.processing << row.pending.size() << row.signOutUnsaved;
}

TEST(VisitFaultTextTest, ASuspectVisitIsSaidToBeSentOnlyOnceDelivered)
{
    // A recording awaiting upload with a suspect quality verdict gets a fault text that lists the
    // quality reasons after the colon.
    Recording suspect = withState(Recording::State::awaitingUpload());
    suspect.startMode = CaptureMode::visit;
    CaptureQuality quality;
    quality.verdict = CaptureQuality::Verdict::suspect;
    quality.reasons = { QStringLiteral("the microphone was silent") };
    suspect.quality = quality;

    // Only the delivered flag changes the middle sentence: "will be sent" before delivery, "has
    // been sent" after.
    EXPECT_EQ(VisitFaultText::text(suspect, false),
        "This visit was not recorded properly: the microphone was silent. It will be sent to Velmora — check it "
        "before relying on the note.");
    EXPECT_EQ(VisitFaultText::text(suspect, true),
        "This visit was not recorded properly: the microphone was silent. It has been sent to Velmora — check it "
        "before relying on the note.");

    // A recording with no quality verdict and no attention state gets no text.
    const Recording clean = withState(Recording::State::awaitingUpload());
    EXPECT_EQ(VisitFaultText::text(clean, false), std::nullopt);
    Recording failed = withState(Recording::State::needsAttention(QStringLiteral("no audio was captured at all")));
    failed.startMode = CaptureMode::dictation;
    // A recording that needs attention gets the same text whatever the delivered flag. Its first
    // words name the mode it was started in.
    EXPECT_EQ(VisitFaultText::text(failed, false), VisitFaultText::text(failed, true));
    EXPECT_TRUE(VisitFaultText::text(failed, false)->startsWith(u"This dictation was not recorded properly"));
}

} // namespace
} // namespace velmora::test
