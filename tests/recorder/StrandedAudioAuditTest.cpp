/*
 * Exercises StrandedAudioAudit, which scans the recordings folder for top-level wave files that no
 * readable index entry names and publishes them through stranded(), each with a reason, a size and
 * a modification time. Each test builds the folder and index on disk with the recorder fixtures,
 * calls scan() and compares the result by file name, while a counter wired to strandedChanged
 * checks that only a changed list notifies. Other tests cover holdInUse(), whose holders keep
 * files out of the list until they are released or destroyed, and deleteFile(), which checks a
 * candidate again before removing it. An index that exists but cannot be read empties the list,
 * blocks deletes and sets unavailableReason().
 */
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"

#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "RecorderFixtures.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace velmora;
using namespace velmora::test;
using Reason = StrandedRecording::Reason;

namespace {

class StrandedAudioAuditTest : public ::testing::Test
{
protected:
    StrandedAudioAuditTest()
    {
        // Counting every strandedChanged emission lets the tests tell a scan that changed the list
        // from one that produced an equal result.
        QObject::connect(&audit, &StrandedAudioAudit::strandedChanged, [this] { ++changes; });
    }

    QString file(const QString &name) const { return folder.path + u'/' + name; }

    // Keys by bare file name, so the expected map ignores both the folder path and the order of
    // stranded(); if two items shared a name, only the first reason would be kept.
    std::map<QString, Reason> listed() const
    {
        std::map<QString, Reason> result;
        for (const StrandedRecording &item : audit.stranded())
            result.emplace(QFileInfo(item.url.toLocalFile()).fileName(), item.reason);
        return result;
    }

    // Matches by exact URL built from file(), so it finds only items at the top of the fixture
    // folder, and returns the whole record so a test can hand it back to deleteFile().
    std::optional<StrandedRecording> item(const QString &name) const
    {
        for (const StrandedRecording &candidate : audit.stranded())
            if (candidate.url == QUrl::fromLocalFile(file(name)))
                return candidate;
        return std::nullopt;
    }

    // Members initialize in declaration order: the folder exists before store and audit take its
    // path, and the subscription is taken before either can report, so drain(reported) sees every
    // issue.
    TemporaryRecordingsFolder folder;
    IssueReporter issues;
    IssueReporter::Stream reported = issues.subscribe();
    RecordingStore store { folder.path, issues };
    StrandedAudioAudit audit { store, issues, folder.path };
    int changes = 0;
};

} // namespace

TEST_F(StrandedAudioAuditTest, ListsOnlyUnnamedRegularWaveFilesAtTheTopOfTheFolder)
{
    // A readable visit whose files are all in place, and an entry that no longer reads.
    const Recording named = finishedVisit(folder, QStringLiteral("20240428-101500"));
    const Recording unreadable = finishedVisit(folder, QStringLiteral("20240428-111500"));
    nlohmann::json broken = unreadable.toJSON();
    // Dropping this key makes the second entry unreadable while the rest of the array still
    // parses.
    broken.erase("deliveryAttempts");
    // The same file named by a readable entry and by an unreadable one counts as named.
    broken["mixed"]["url"] = named.mixed->url.toString(QUrl::FullyEncoded).toStdString();
    folder.create();
    writeFile(folder.indexPath(), QByteArray::fromStdString(nlohmann::json::array({ named.toJSON(), broken }).dump()));
    touchAll(named);
    // Only the unreadable entry's first source is written, so it is the one file expected with
    // Reason::unreadableEntry.
    writeFile(unreadable.sources[0].url.toLocalFile());

    // Of the files written below, only this one, .hidden.wav and Dictation.Wav are expected, so
    // extension case and a leading dot do not exclude a file. The non-wave name, the bare names
    // "wav" and ".wav", the directory, the file in sub and both symbolic links are all left out.
    writeFile(file(QStringLiteral("mac-20240428-103051.WAV")));
    writeFile(file(QStringLiteral(".hidden.wav")));
    writeFile(file(QStringLiteral("Dictation.Wav")));
    writeFile(file(QStringLiteral("notes.txt")));
    writeFile(file(QStringLiteral("wav")));
    writeFile(file(QStringLiteral(".wav")));
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("folder.wav"))));
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("sub"))));
    writeFile(file(QStringLiteral("sub/inner.wav")));
    const QString outside = folder.root.path() + QStringLiteral("/outside.wav");
    writeFile(outside);
    // One link points outside the folder and one points at a non-wave file inside it; neither is
    // listed.
    ASSERT_TRUE(QFile::link(outside, file(QStringLiteral("link.wav"))));
    ASSERT_TRUE(QFile::link(file(QStringLiteral("notes.txt")), file(QStringLiteral("inside-link.wav"))));

    audit.scan();

    EXPECT_EQ(listed(),
        (std::map<QString, Reason> {
            { QStringLiteral("mac-20240428-103051.WAV"), Reason::notListed },
            { QStringLiteral(".hidden.wav"), Reason::notListed },
            { QStringLiteral("Dictation.Wav"), Reason::notListed },
            { QStringLiteral("mac-20240428-111500-systemAudio.wav"), Reason::unreadableEntry },
        }));
    const auto hidden = item(QStringLiteral(".hidden.wav"));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->byteCount, 4);
    EXPECT_TRUE(hidden->modifiedAt);
    // One scan that took the list from empty to four items emits exactly once.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(drain(reported).empty());
}

TEST_F(StrandedAudioAuditTest, EntriesWrittenWhereTheFolderUsedToBeNameTheFilesOfTheirNamesHere)
{
    // A readable visit and an element that no longer reads, both written under a former home.
    const QString former = QStringLiteral("/home/former-user/.local/share/VelmoraCapture/Recordings");
    // The entries hold absolute URLs under a path that no longer exists. The expectation shows
    // that they still name files of the same name in this folder, so the readable visit's files
    // stay unlisted and all three of the unreadable visit's files come back as unreadableEntry.
    const Recording named = finishedVisit(former, QStringLiteral("20240428-101500"));
    const Recording unreadable = finishedVisit(former, QStringLiteral("20240428-111500"));
    nlohmann::json broken = unreadable.toJSON();
    broken.erase("deliveryAttempts");
    folder.create();
    writeFile(folder.indexPath(), QByteArray::fromStdString(nlohmann::json::array({ named.toJSON(), broken }).dump()));
    for (const Recording &recording : { named, unreadable })
        for (const QUrl &url : recording.audioFiles())
            writeFile(file(QFileInfo(url.toLocalFile()).fileName()));

    audit.scan();

    EXPECT_EQ(listed(),
        (std::map<QString, Reason> {
            { QStringLiteral("mac-20240428-111500-systemAudio.wav"), Reason::unreadableEntry },
            { QStringLiteral("mac-20240428-111500-microphone.wav"), Reason::unreadableEntry },
            { QStringLiteral("mac-20240428-111500.wav"), Reason::unreadableEntry },
        }));
}

TEST_F(StrandedAudioAuditTest, WithoutAFolderOrAnIndexItListsNothingOrEverything)
{
    // With no folder at all the scan finds nothing, and since the list stays empty no signal is
    // sent.
    audit.scan();
    EXPECT_TRUE(audit.stranded().empty());
    EXPECT_EQ(changes, 0);

    folder.create();
    writeFile(file(QStringLiteral("mac-20240428-101500.wav")));
    // Contents that fail to parse do not block the scan the way a read failure does in the last
    // test; every wave file is then unnamed and listed as notListed.
    writeFile(folder.indexPath(), "not json");
    audit.scan();
    EXPECT_EQ(
        listed(), (std::map<QString, Reason> { { QStringLiteral("mac-20240428-101500.wav"), Reason::notListed } }));
}

TEST_F(StrandedAudioAuditTest, NewestFirstAndAnEqualResultTellsNoObserver)
{
    folder.create();
    const QDateTime day(QDate(2024, 4, 28), QTime(0, 0), Qt::UTC);
    const std::vector<std::pair<QString, int>> files { { QStringLiteral("a.wav"), 10 }, { QStringLiteral("b.wav"), 12 },
        { QStringLiteral("c.wav"), 11 } };
    // Modification times are set to 10:00, 12:00 and 11:00 UTC, so newest first gives b, c, a, and
    // the first item's modifiedAt is the 12:00 value.
    for (const auto &[name, hour] : files) {
        writeFile(file(name));
        QFile handle(file(name));
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(day.addSecs(hour * 3600), QFileDevice::FileModificationTime));
    }
    audit.scan();
    ASSERT_EQ(audit.stranded().size(), 3);
    EXPECT_EQ(audit.stranded()[0].url.fileName(), u"b.wav");
    EXPECT_EQ(audit.stranded()[1].url.fileName(), u"c.wav");
    EXPECT_EQ(audit.stranded()[2].url.fileName(), u"a.wav");
    EXPECT_EQ(*audit.stranded()[0].modifiedAt, day.addSecs(12 * 3600));

    // A second scan over unchanged files yields an equal list, so the change count stays at one.
    audit.scan();
    EXPECT_EQ(changes, 1);
}

TEST_F(StrandedAudioAuditTest, FilesInUseAreNeverListedHoweverTheirPathIsWritten)
{
    folder.create();
    writeFile(file(QStringLiteral("mac-20240428-101500-microphone.wav")));
    writeFile(file(QStringLiteral("mac-20240428-101500.wav")));
    const QString linkedFolder = folder.root.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(folder.path, linkedFolder));

    {
        // This path climbs a level and comes back through a "." segment, and the next one reaches
        // the folder through a symbolic link; both must still match the files the scan sees.
        auto held = audit.holdInUse({ QUrl::fromLocalFile(
            folder.path + QStringLiteral("/../Recordings/./mac-20240428-101500-microphone.wav")) });
        auto mix = audit.holdInUse({ QUrl::fromLocalFile(linkedFolder + QStringLiteral("/mac-20240428-101500.wav")) });
        audit.scan();
        EXPECT_TRUE(audit.stranded().empty());

        StrandedAudioAudit::InUse moved = std::move(mix);
        audit.scan();
        EXPECT_TRUE(audit.stranded().empty()) << "a moved holder still holds";
        // Releasing the moved holder frees only the mix file; the microphone file stays held by
        // held until the block ends.
        moved.release();
        audit.scan();
        EXPECT_EQ(
            listed(), (std::map<QString, Reason> { { QStringLiteral("mac-20240428-101500.wav"), Reason::notListed } }));
    }
    // Leaving the block destroys the remaining holder, so both files are listed again.
    audit.scan();
    EXPECT_EQ(audit.stranded().size(), 2);
}

TEST_F(StrandedAudioAuditTest, DeleteRemovesAStrandedFileAndRescans)
{
    folder.create();
    writeFile(file(QStringLiteral("mac-20240428-101500.wav")));
    writeFile(file(QStringLiteral("mac-20240428-111500.wav")));
    audit.scan();
    const auto doomed = item(QStringLiteral("mac-20240428-101500.wav"));
    ASSERT_TRUE(doomed);

    // deleteFile removes the file and then rescans, so listed() already lacks it with no further
    // scan() call.
    audit.deleteFile(*doomed);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("mac-20240428-101500.wav"))));
    EXPECT_EQ(
        listed(), (std::map<QString, Reason> { { QStringLiteral("mac-20240428-111500.wav"), Reason::notListed } }));

    // Deleting the same record again finds nothing on disk and must report no issue.
    audit.deleteFile(*doomed);
    EXPECT_TRUE(drain(reported).empty()) << "a file already gone is nothing to report";
}

TEST_F(StrandedAudioAuditTest, DeleteChecksAgainThatTheFileIsStillStrandedAndStillARegularFile)
{
    const Recording visit = finishedVisit(folder, QStringLiteral("20240428-101500"));
    folder.create();
    writeFile(visit.mixed->url.toLocalFile());
    writeFile(file(QStringLiteral("mac-20240428-111500.wav")));
    writeFile(file(QStringLiteral("mac-20240428-121500.wav")));
    const QString outside = folder.root.path() + QStringLiteral("/outside.wav");
    writeFile(outside);
    audit.scan();
    ASSERT_EQ(audit.stranded().size(), 3);
    const auto saved = item(visit.mixed->url.fileName());
    const auto taken = item(QStringLiteral("mac-20240428-111500.wav"));
    const auto swapped = item(QStringLiteral("mac-20240428-121500.wav"));
    ASSERT_TRUE(saved && taken && swapped);

    // Since the scan: the first was saved with its recording, the second taken up by a capture, and the
    // third replaced by a link to a file outside the folder.
    store.upsert(visit);
    const auto inUse = audit.holdInUse({ taken->url });
    ASSERT_TRUE(QFile::remove(swapped->url.toLocalFile()));
    ASSERT_TRUE(QFile::link(outside, swapped->url.toLocalFile()));

    for (const auto &candidate : { *saved, *taken, *swapped })
        audit.deleteFile(candidate);

    EXPECT_TRUE(QFileInfo::exists(visit.mixed->url.toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(taken->url.toLocalFile()));
    EXPECT_TRUE(QFileInfo(swapped->url.toLocalFile()).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(audit.stranded().empty());

    // A value naming a file outside the folder is refused outright.
    StrandedRecording foreign { QUrl::fromLocalFile(outside), Reason::notListed, 4, std::nullopt };
    audit.deleteFile(foreign);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(drain(reported).empty());
}

TEST_F(StrandedAudioAuditTest, WhileTheIndexCannotBeReadNothingIsListedOrDeletedAndItSaysWhy)
{
    const Recording pending = finishedVisit(folder, QStringLiteral("20240428-101500"));
    store.upsert(pending);
    touchAll(pending);
    writeFile(file(QStringLiteral("mac-20240428-111500.wav")));
    audit.scan();
    ASSERT_EQ(
        listed(), (std::map<QString, Reason> { { QStringLiteral("mac-20240428-111500.wav"), Reason::notListed } }));
    const StrandedRecording stranded = audit.stranded().first();
    EXPECT_TRUE(audit.unavailableReason().isEmpty());

    // The index exists but cannot be read: a directory in its place fails every read with EISDIR.
    const QString aside = folder.indexPath() + QStringLiteral(".aside");
    ASSERT_TRUE(QFile::rename(folder.indexPath(), aside));
    ASSERT_TRUE(QDir().mkpath(folder.indexPath()));
    int reasons = 0;
    QObject::connect(&audit, &StrandedAudioAudit::unavailableReasonChanged, [&] { ++reasons; });
    audit.scan();
    EXPECT_TRUE(audit.stranded().isEmpty()) << "no pending visit's audio is offered for deletion";
    EXPECT_EQ(audit.unavailableReason(), StrandedAudioAudit::unreadableIndexReason);
    // The reason changes once, from empty to unreadableIndexReason.
    EXPECT_EQ(reasons, 1);

    // A record taken while the index was readable is refused now, and the pending visit's own
    // audio is left alone as well.
    audit.deleteFile(stranded);
    EXPECT_TRUE(QFileInfo::exists(stranded.url.toLocalFile())) << "nothing is deleted while the index is unreadable";
    for (const QUrl &url : pending.audioFiles())
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));
    EXPECT_TRUE(audit.stranded().isEmpty());

    ASSERT_TRUE(QDir(folder.indexPath()).removeRecursively());
    ASSERT_TRUE(QFile::rename(aside, folder.indexPath()));
    audit.scan();
    EXPECT_EQ(audit.stranded().size(), 1);
    EXPECT_TRUE(audit.unavailableReason().isEmpty());
    // Putting the index back clears the reason, which is the second change, and the stranded file
    // returns.
    EXPECT_EQ(reasons, 2);
}
