/*
 * Checks how RecordingFileNames picks and commits recording file names in a temporary Recordings
 * folder. A name counts as taken if a file sits there, an index entry in RecordingStore names it,
 * or a live Claim in this process holds it. Any of these pushes a new claim to the next numeric
 * suffix. A Claim frees its names once it goes out of scope. commit moves a staged mix onto its
 * claimed name without overwriting anything: if the name was taken in the meantime, it lands on a
 * later suffix and updates the claim. The last test repeats the commit through a symbolic link to
 * another file system.
 */
#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"

#include "VelmoraCaptureCore/capture/AudioFileError.h"

#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "VisitFixtures.h"
#include "support/OtherFileSystem.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmora;
using namespace velmora::test;

namespace {

// A fixed timestamp in the yyyyMMdd-HHmmss form that Recorder::fileStamp produces, so every
// expected name below is predictable: mac-, the stamp, an optional -N suffix, an optional source
// kind, then .wav.
const QString stamp = QStringLiteral("20250102-030405");

// Each test gets a fresh temporary root, removed with the fixture, so names claimed or files
// written in one test never affect another.
class RecordingFileNamesTest : public ::testing::Test
{
protected:
    // Creates both folder levels before each test, because the claims below look for files already
    // there.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    // Reduces a claim's URLs to bare file names, in the claim's order, so expectations need not
    // spell out the temporary path.
    static QStringList names(const RecordingFileNames::Claim &claim)
    {
        QStringList names;
        for (const QUrl &url : claim.urls())
            names << QFileInfo(url.toLocalFile()).fileName();
        return names;
    }

    // Writes content at path, replacing any file there. A failed ASSERT_TRUE only returns from
    // this helper, not from the test.
    void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Returns the whole file, or an empty array when it can't be opened, so a missing file never
    // matches a non-empty expectation.
    QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    QString folder = root.path() + QStringLiteral("/VelmoraCapture/Recordings");
    // Only passed to RecordingStore, which takes a reporter.
    IssueReporter issues;
};

} // namespace

TEST_F(RecordingFileNamesTest, ANameUsedOnDiskInTheIndexOrByAClaimInFlightGetsTheNextSuffix)
{
    const std::vector visit { SourceKind::systemAudio, SourceKind::microphone };
    const std::vector dictation { SourceKind::microphone };
    {
        // The first claim on a free stem gets unsuffixed names, one per source kind, in the order
        // given.
        const RecordingFileNames::Claim first = RecordingFileNames::claimSourceFiles(folder, stamp, visit);
        EXPECT_EQ(
            names(first), (QStringList { "mac-" + stamp + "-systemAudio.wav", "mac-" + stamp + "-microphone.wav" }));
        EXPECT_EQ(first.urls().front(), QUrl::fromLocalFile(folder + "/mac-" + stamp + "-systemAudio.wav"));
        // Claimed in this process, not yet on disk.
        EXPECT_EQ(names(RecordingFileNames::claimSourceFiles(folder, stamp, dictation)),
            QStringList { "mac-" + stamp + "-2-microphone.wav" });
    }
    // The first Claim ended with the inner block, so its unsuffixed microphone name is free again
    // even though no file was written.
    EXPECT_EQ(names(RecordingFileNames::claimSourceFiles(folder, stamp, dictation)),
        QStringList { "mac-" + stamp + "-microphone.wav" })
        << "a claim let go frees its names";

    // On disk: one of the stem's names is enough to pass the stem by.
    write(folder + "/mac-" + stamp + "-microphone.wav", "RIFF");
    // A file at just the microphone name makes the whole stem taken, so even the systemAudio name
    // moves to -2.
    EXPECT_EQ(names(RecordingFileNames::claimSourceFiles(folder, stamp, visit)).first(),
        "mac-" + stamp + "-2-systemAudio.wav");

    // Named by an index entry whose file is gone.
    RecordingStore store(folder, issues);
    // The entry names the -2 systemAudio file although no such file exists; after upsert, the next
    // visit claim skips to -3.
    Recording indexed;
    indexed.id = QUuid::createUuid();
    indexed.sources.push_back(
        { SourceKind::systemAudio, QUrl::fromLocalFile(folder + "/mac-" + stamp + "-2-systemAudio.wav"), {}, {} });
    store.upsert(indexed);
    EXPECT_EQ(names(RecordingFileNames::claimSourceFiles(folder, stamp, visit)).first(),
        "mac-" + stamp + "-3-systemAudio.wav");
    // Dictation needs only a microphone name. The file on disk still blocks the unsuffixed one,
    // but nothing names the -2 microphone file, so -2 is free for it.
    EXPECT_EQ(names(RecordingFileNames::claimSourceFiles(folder, stamp, dictation)),
        QStringList { "mac-" + stamp + "-2-microphone.wav" })
        << "only the names a capture needs count";

    // The mixed file's name: the free name is the same until someone takes it, and asking claims nothing.
    const QDateTime date = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd-HHmmss"));
    EXPECT_EQ(Recorder::fileStamp(date), stamp);
    EXPECT_EQ(Recorder::mixedFileURL(folder, date), QUrl::fromLocalFile(folder + "/mac-" + stamp + ".wav"));
    // Asking twice gives the same URL, which shows that mixedFileURL claims nothing.
    EXPECT_EQ(Recorder::mixedFileURL(folder, date), QUrl::fromLocalFile(folder + "/mac-" + stamp + ".wav"));
    write(folder + "/mac-" + stamp + ".wav", "RIFF");
    // The mixed name has no source part, so one file at the unsuffixed name moves it to -2.
    EXPECT_EQ(Recorder::mixedFileURL(folder, date), QUrl::fromLocalFile(folder + "/mac-" + stamp + "-2.wav"));
}

TEST_F(RecordingFileNamesTest, ACommitNeverReplacesAFileThatAppearedAtItsName)
{
    QTemporaryDir mixing;
    const QString staged = mixing.path() + QStringLiteral("/staged.wav");
    write(staged, "ours");
    // The folder is empty, so the claim takes the unsuffixed mixed name.
    RecordingFileNames::Claim destination = RecordingFileNames::claimMixedFile(folder, stamp);
    AudioMixer::StagedMix mix { QUrl::fromLocalFile(staged), {} };
    // commit reads its destination from mix.result.url. The frame count is set only to check that
    // it passes through unchanged.
    mix.result.url = destination.urls().front();
    mix.result.frames = 16000;

    // Another writer, outside this process's claims, takes the name first.
    write(folder + "/mac-" + stamp + ".wav", "theirs");
    // The claimed name now holds a file outside any claim, so commit lands on -2. It leaves that
    // file alone, moves the claim to the new URL and removes the staged file.
    const MixResult committed = RecordingFileNames::commit(mix, destination);
    EXPECT_EQ(committed.url, QUrl::fromLocalFile(folder + "/mac-" + stamp + "-2.wav"));
    EXPECT_EQ(destination.urls(), std::vector { committed.url }) << "the claim follows";
    EXPECT_EQ(committed.frames, 16000);
    EXPECT_EQ(read(folder + "/mac-" + stamp + ".wav"), "theirs");
    EXPECT_EQ(read(committed.url.toLocalFile()), "ours");
    EXPECT_FALSE(QFileInfo::exists(staged));

    // A staged file that is gone: the commit fails and nothing appears.
    RecordingFileNames::Claim next = RecordingFileNames::claimMixedFile(folder, stamp);
    mix.result.url = next.urls().front();
    EXPECT_THROW(RecordingFileNames::commit(mix, next), AudioFileError);
    EXPECT_FALSE(QFileInfo::exists(next.urls().front().toLocalFile()));
}

TEST_F(RecordingFileNamesTest, ACommitIntoARecordingsFolderLinkedToAnotherFileSystemCopiesWithoutReplacing)
{
    // Skips the test when OtherFileSystem reports no usable second file system.
    const OtherFileSystem disk(root.path());
    if (!disk.isValid())
        GTEST_SKIP() << OtherFileSystem::unavailable;
    const QString linked = root.path() + QStringLiteral("/VelmoraCapture/Linked");
    // Recordings go through a symbolic link into the other file system, while the staged file
    // stays on the root's file system.
    ASSERT_TRUE(QFile::link(disk.path(), linked));
    const QString mixing = root.path() + QStringLiteral("/VelmoraCapture/Mixing");
    ASSERT_TRUE(QDir().mkpath(mixing));
    const QString staged = mixing + QStringLiteral("/staged.wav");

    // Runs the commit once with the claimed name free, and once with another file written there
    // after the claim.
    for (const bool nameTaken : { false, true }) {
        SCOPED_TRACE(nameTaken ? "a file appeared at the name" : "the name is free");
        write(staged, "ours");
        RecordingFileNames::Claim destination = RecordingFileNames::claimMixedFile(linked, stamp);
        AudioMixer::StagedMix mix { QUrl::fromLocalFile(staged), {} };
        mix.result.url = destination.urls().front();
        const QString claimed = destination.urls().front().toLocalFile();
        if (nameTaken)
            write(claimed, "theirs");

        const MixResult committed = RecordingFileNames::commit(mix, destination);

        // In the first pass the unsuffixed name is free. In the second, that name holds the first
        // pass's file, the claim takes -2, another file is then written at -2, and the commit
        // lands on -3.
        EXPECT_EQ(committed.url.toLocalFile(), nameTaken ? linked + "/mac-" + stamp + "-3.wav" : claimed);
        EXPECT_EQ(read(committed.url.toLocalFile()), "ours");
        if (nameTaken) {
            EXPECT_EQ(read(claimed), "theirs");
        }
        EXPECT_FALSE(QFileInfo::exists(staged));
        // Writing through the link leaves the link itself in place.
        EXPECT_TRUE(QFileInfo(linked).isSymLink());
    }
    // The folder holds the finished files and nothing half-written beside them.
    EXPECT_EQ(QDir(linked).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList({ "mac-" + stamp + "-2.wav", "mac-" + stamp + "-3.wav", "mac-" + stamp + ".wav" }));
}
