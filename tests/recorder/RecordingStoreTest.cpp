/*
 * Exercises RecordingStore against a temporary recordings folder: upserting, listing and filtering
 * recordings kept in the JSON index, confirming and discarding them, and the permissions it gives
 * what it creates. It also covers how index elements are read leniently, how file URLs are
 * accepted only inside the folder, and how unreadable indexes, unreadable elements and failed
 * saves are reported through IssueReporter and the milestone callback. Saves go through a
 * temporary file that replaces the index. Most tests upsert, then call touchAll so the audio files
 * exist, since listing skips recordings with no file on disk, then query or inspect the index
 * directly.
 */
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"

#include "RecorderFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;
using json = nlohmann::json;
using Code = CaptureIssue::Code;
using Severity = CaptureIssue::Severity;

namespace {

// One call of the store's milestone callback, kept so tests can check what was logged and how
// often.
struct Milestone
{
    QString category;
    QString message;
    QMap<QString, QString> data;
};

class RecordingStoreTest : public ::testing::Test
{
protected:
    // store is declared last, so folder, issues, reported and milestones are already constructed
    // when the store is given them and the callback captures this.
    RecordingStoreTest()
        : store(folder.path, issues,
            [this](const QString &category, const QString &message, const QMap<QString, QString> &data) {
                milestones.push_back({ category, message, data });
            })
    {
    }

    // Creates the folder first so the index can be written into it without going through the
    // store.
    void writeIndex(const QByteArray &text)
    {
        folder.create();
        writeFile(folder.indexPath(), text);
    }
    void writeIndex(const json &array) { writeIndex(QByteArray::fromStdString(array.dump())); }
    // Parses the index as the store left it; throws if the file is not JSON.
    json index() const { return json::parse(readFile(folder.indexPath()).toStdString()); }

    // Hidden files are included because the temporary names start with a dot, such as
    // ".recordings.json-Link01"; which names count is left to isTemporaryFileName.
    std::vector<QString> leftoverTemporaryFiles() const
    {
        std::vector<QString> names;
        for (const QString &name : QDir(folder.path).entryList(QDir::Files | QDir::Hidden))
            if (RecordingIndexFile::isTemporaryFileName(name))
                names.push_back(name);
        return names;
    }

    TemporaryRecordingsFolder folder;
    IssueReporter issues;
    // Subscribed at construction so issues raised by the very first call are captured; drain
    // empties it between checks.
    IssueReporter::Stream reported = issues.subscribe();
    std::vector<Milestone> milestones;
    RecordingStore store;
};

} // namespace

TEST_F(RecordingStoreTest, WithoutAnIndexTheListIsEmptyAndTheFirstSaveCreatesAPrivateFolderAndFile)
{
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(store.strandedFiles().empty());
    EXPECT_FALSE(QFileInfo::exists(folder.path));

    const Recording visit = finishedVisit(folder, QStringLiteral("20240428-101500"));
    // With a zero umask the modes checked below come from the store alone; the previous mask is
    // put back right after so other tests are unaffected.
    const mode_t previousMask = ::umask(0);
    store.upsert(visit);
    ::umask(previousMask);

    EXPECT_EQ(permissions(folder.path), 0700u);
    // The parent of the recordings folder is created private as well.
    EXPECT_EQ(permissions(QFileInfo(folder.path).path()), 0700u);
    EXPECT_EQ(permissions(folder.indexPath()), 0600u);
    // all() lists only recordings with a file on disk, so the files are created before the round
    // trip is compared.
    touchAll(visit);
    const auto all = store.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], visit) << "the host-clock value 2^64-1 and every fraction survive the round trip";
    EXPECT_TRUE(drain(reported).empty());
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

TEST_F(RecordingStoreTest, FoldersArePrivateEvenUnderARestrictiveUmask)
{
    // A mask of 0777 would clear every permission bit at creation, so 0700 and 0600 afterwards
    // mean the store sets the modes itself.
    const mode_t previousMask = ::umask(0777);
    store.upsert(finishedVisit(folder, QStringLiteral("20240428-101500")));
    ::umask(previousMask);
    EXPECT_EQ(permissions(folder.path), 0700u);
    EXPECT_EQ(permissions(folder.indexPath()), 0600u);
}

TEST_F(RecordingStoreTest, UpsertReplacesInPlaceAppendsNewOnesAndListsOnlyRecordingsWithAFileOnDisk)
{
    Recording first = finishedVisit(folder, QStringLiteral("20240428-101500"));
    const Recording second = finishedVisit(folder, QStringLiteral("20240428-111500"));
    Recording gone = finishedVisit(folder, QStringLiteral("20240428-121500"));
    store.upsert(first);
    store.upsert(second);
    store.upsert(gone);
    // Only the mix of the first is left on disk (the recorder deletes sources after a good mix); nothing
    // of the third.
    writeFile(first.mixed->url.toLocalFile());
    touchAll(second);

    // Upserting the same id again replaces the element where it stands, so the order stays first
    // then second.
    first.deliveryAttempts = 2;
    first.lastDeliveryError = QStringLiteral("Upload failed (503).");
    store.upsert(first);

    // The third recording has no file on disk, so it is left out of the listing though it stays in
    // the index.
    EXPECT_EQ(ids(store.all()), (std::vector { first.id, second.id }));
    EXPECT_EQ(store.all()[0], first);
    EXPECT_EQ(index().size(), 3u) << "a recording whose files are all gone stays in the file";
    // Ids are stored uppercase and without braces.
    EXPECT_EQ(index()[2]["id"], gone.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
}

TEST_F(RecordingStoreTest, AChangeMadeBehindTheStoresBackIsSeenByTheNextRead)
{
    Recording visit = finishedVisit(folder, QStringLiteral("20240428-101500"));
    store.upsert(visit);
    touchAll(visit);
    ASSERT_EQ(store.all().at(0).deliveryAttempts, 1);

    // Rewritten in place with content of the same size, and the modification time put back.
    struct stat before
    {
    };
    // The size and modification time are recorded so they can be put back after the edit.
    ASSERT_EQ(::stat(QFile::encodeName(folder.indexPath()).constData(), &before), 0);
    QByteArray text = readFile(folder.indexPath());
    ASSERT_TRUE(text.contains("\"deliveryAttempts\":1"));
    // "1" and "5" have the same length, so the file keeps its size and a check on size and time
    // alone would miss the change.
    text.replace("\"deliveryAttempts\":1", "\"deliveryAttempts\":5");
    {
        QFile file(folder.indexPath());
        // ReadWrite opens without truncating; the same-size text overwrites the whole content.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(text);
    }
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder.indexPath()).constData(), times, 0), 0);

    EXPECT_EQ(store.all().at(0).deliveryAttempts, 5);

    // A file of the recording that turns into something else spoils the entry at once too.
    ASSERT_TRUE(QFile::remove(visit.sources[0].url.toLocalFile()));
    ASSERT_TRUE(QDir().mkpath(visit.sources[0].url.toLocalFile()));
    EXPECT_TRUE(store.all().empty());
    // The spoiled entry's audio is then reported as stranded rather than listed.
    EXPECT_EQ(store.strandedFiles(), visit.audioFiles());
}

TEST_F(RecordingStoreTest, AwaitingUploadAndInterruptedFilterByState)
{
    Recording capturing = finishedVisit(folder, QStringLiteral("20240428-101500"));
    capturing.state = Recording::State::capturing();
    Recording mixing = finishedVisit(folder, QStringLiteral("20240428-111500"));
    mixing.state = Recording::State::mixing();
    const Recording awaiting = finishedVisit(folder, QStringLiteral("20240428-121500"));
    Recording attention = finishedVisit(folder, QStringLiteral("20240428-131500"));
    attention.state = Recording::State::needsAttention(QStringLiteral("no audio was captured at all"));
    // The recordings are saved in the order capturing, awaiting, mixing, attention; each filter
    // keeps index order, and needsAttention falls in neither.
    for (const Recording &recording : { capturing, awaiting, mixing, attention }) {
        store.upsert(recording);
        touchAll(recording);
    }
    EXPECT_EQ(ids(store.interrupted()), (std::vector { capturing.id, mixing.id }));
    EXPECT_EQ(ids(store.awaitingUpload()), (std::vector { awaiting.id }));
}

namespace {

// One way of spoiling or keeping an index element: edit changes the encoded element before it is
// written, readable says whether all() still lists it, and salvaged gives the expected
// strandedFiles, or is null when the element's own URLs as written are expected.
struct ElementCase
{
    const char *name;
    std::function<void(json &element, const TemporaryRecordingsFolder &folder)> edit;
    bool readable;
    /// The files salvaged from the element when it is unreadable.
    std::function<std::vector<QUrl>(const Recording &original, const TemporaryRecordingsFolder &folder)> salvaged;
};

// For elements whose every audio file is expected back as stranded.
std::vector<QUrl> everyFile(const Recording &recording, const TemporaryRecordingsFolder &)
{
    return recording.audioFiles();
}

// For readable elements, which leave nothing stranded, and for an element with a source missing
// its url, from which nothing is salvaged.
std::vector<QUrl> noFile(const Recording &, const TemporaryRecordingsFolder &)
{
    return {};
}

// Rewrites only the second source's URL; the first source and the mix keep theirs.
void replaceSourceURL(json &element, const std::string &url)
{
    element["sources"][1]["url"] = url;
}

} // namespace

TEST_F(RecordingStoreTest, ElementsAreReadLenientlyAndOnlyWithFilesOfTheRecordingsFolder)
{
    const std::vector<ElementCase> cases {
        { "a complete recording", [](json &, auto &) {}, true, noFile },
        { "an unknown key and a null optional",
            [](json &e, auto &) {
                e["extra"] = 1;
                e["label"] = nullptr;
            },
            true, noFile },
        { "a state case beside an unknown key",
            [](json &e, auto &) {
                e["state"] = { { "capturing", json::object() }, { "later", json::object() } };
            },
            true, noFile },
        { "no deliveryAttempts", [](json &e, auto &) { e.erase("deliveryAttempts"); }, false, everyFile },
        { "two state cases",
            [](json &e, auto &) {
                e["state"] = { { "capturing", json::object() }, { "mixing", json::object() } };
            },
            false, everyFile },
        { "a rate keyed by something else", [](json &e, auto &) { e["mixed"]["measuredRates"]["speaker"] = 48000.0; },
            false, everyFile },
        { "a source without url",
            [](json &e, auto &) {
                e.erase("deliveryAttempts");
                e["sources"][0].erase("url");
            },
            false, noFile },
        // Written where the folder used to be: read by its name in the folder.
        { "a source file under another location of the folder",
            [](json &e, auto &) { replaceSourceURL(e, "file:///var/tmp/mac-20240428-101500-microphone.wav"); }, true,
            noFile },
        { "a source file outside the folder by a name the recorder never gives",
            [](json &e, auto &) { replaceSourceURL(e, "file:///var/tmp/patient-notes.wav"); }, false,
            [](const Recording &r, auto &) {
                // Salvaged files keep the element's URLs as written, including the one outside the
                // folder.
                return std::vector { r.sources[0].url, QUrl(QStringLiteral("file:///var/tmp/patient-notes.wav")),
                    r.mixed->url };
            } },
        { "a path that climbs out and back",
            [](json &e, const TemporaryRecordingsFolder &f) {
                replaceSourceURL(e,
                    QUrl::fromLocalFile(f.path + QStringLiteral("/../Recordings/mac-20240428-101500-microphone.wav"))
                        .toString(QUrl::FullyEncoded)
                        .toStdString());
            },
            false, nullptr },
        { "a name the recorder never gives",
            [](json &e, const TemporaryRecordingsFolder &f) {
                replaceSourceURL(e, f.file(QStringLiteral("voice.wav")).toString().toStdString());
            },
            false, nullptr },
        { "a file on another host",
            [](json &e, auto &) { replaceSourceURL(e, "file://server/share/mac-20240428-101500-microphone.wav"); },
            false, nullptr },
        { "a web address", [](json &e, auto &) { replaceSourceURL(e, "https://example.com/mac-1-microphone.wav"); },
            false, nullptr },
        { "a mixed file that is a directory",
            [](json &e, const TemporaryRecordingsFolder &f) {
                // Replaces the mix on disk with a directory of the same path; the index still
                // names it as a file.
                const QString mixed = QUrl(QString::fromStdString(e["mixed"]["url"].get<std::string>())).toLocalFile();
                QFile::remove(mixed);
                QDir().mkpath(mixed);
                (void)f;
            },
            false, everyFile },
        { "a source file that is a link",
            [](json &e, const TemporaryRecordingsFolder &f) {
                const QString link
                    = QUrl(QString::fromStdString(e["sources"][1]["url"].get<std::string>())).toLocalFile();
                QFile::remove(link);
                // The link points to a real file outside the recordings folder, so only the link
                // itself makes the element untrusted.
                writeFile(f.root.path() + QStringLiteral("/elsewhere.wav"));
                QFile::link(f.root.path() + QStringLiteral("/elsewhere.wav"), link);
            },
            false, everyFile },
    };

    for (const ElementCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, reporter and store so no reading state or reported issue
        // carries over from an earlier case.
        TemporaryRecordingsFolder caseFolder;
        IssueReporter caseIssues;
        RecordingStore caseStore(caseFolder.path, caseIssues);
        const Recording recording = finishedVisit(caseFolder, QStringLiteral("20240428-101500"));
        caseFolder.create();
        // All audio files exist before the edit, so readability depends only on what the edit
        // changed.
        touchAll(recording);
        json element = recording.toJSON();
        c.edit(element, caseFolder);
        // Written straight to disk as a one-element array, bypassing the store's own encoding.
        writeFile(caseFolder.indexPath(), QByteArray::fromStdString(json::array({ element }).dump()));

        EXPECT_EQ(caseStore.all().size(), c.readable ? 1u : 0u);
        std::vector<QUrl> stranded = caseStore.strandedFiles();
        // With null salvaged, the three stranded URLs are the two sources and the mix, taken from
        // the element itself.
        if (c.salvaged) {
            EXPECT_EQ(stranded, c.salvaged(recording, caseFolder));
        } else {
            // The element's own URLs, as written.
            ASSERT_EQ(stranded.size(), 3u);
            EXPECT_EQ(stranded[0], recording.sources[0].url);
            EXPECT_EQ(stranded[1].toString(QUrl::FullyEncoded).toStdString(), element["sources"][1]["url"]);
        }
    }
}

namespace {

// An absolute folder path an index may name but that the test never creates.
const QString formerHome = QStringLiteral("/home/former-user/.local/share/VelmoraCapture/Recordings");

// The last path component of a local file URL, used to find the same file under another folder
// path.
QString fileName(const QUrl &url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

} // namespace

TEST_F(RecordingStoreTest, AnIndexWrittenWhereTheFolderUsedToBeIsReadFromTheFolderAsItIsNow)
{
    // Where a previous run wrote the index, and where this run finds the folder: a renamed home, and the
    // same folder reached through a link to a parent or directly.
    struct Case
    {
        const char *name;
        QString writtenUnder;
        QString readUnder;
    };
    TemporaryRecordingsFolder moved;
    // alias is a link to the VelmoraCapture parent, so throughAlias reaches the same Recordings
    // folder by another path.
    const QString alias = moved.root.path() + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(moved.root.path() + QStringLiteral("/VelmoraCapture"), alias));
    const QString throughAlias = alias + QStringLiteral("/Recordings");
    const std::vector<Case> cases {
        { "a home under another user name", formerHome, moved.path },
        { "written through a link, read directly", throughAlias, moved.path },
        { "written directly, read through a link", moved.path, throughAlias },
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder so files from the previous case cannot make a
        // recording listable.
        QDir(moved.path).removeRecursively();
        moved.create();
        // Delivered next: only its mix is left, as after a good mix. Re-mixed next: its sources only.
        Recording awaiting = finishedVisit(c.writtenUnder, QStringLiteral("20240428-101500"));
        Recording mixing = finishedVisit(c.writtenUnder, QStringLiteral("20240428-111500"));
        mixing.mixed.reset();
        mixing.state = Recording::State::mixing();
        // The index names every file under writtenUnder, while the files themselves are written
        // under the moved folder.
        writeFile(moved.indexPath(), QByteArray::fromStdString(RecordingIndexFile::encode({ awaiting, mixing })));
        writeFile(moved.path + u'/' + fileName(awaiting.mixed->url));
        for (const SourceTrack &track : mixing.sources)
            writeFile(moved.path + u'/' + fileName(track.url));

        IssueReporter caseIssues;
        const IssueReporter::Stream caseReported = caseIssues.subscribe();
        RecordingStore caseStore(c.readUnder, caseIssues);
        // Where a recording's file is expected once rebased on the path the store was opened with.
        const auto here = [&](const QUrl &url) { return QUrl::fromLocalFile(c.readUnder + u'/' + fileName(url)); };

        const std::vector<Recording> toDeliver = caseStore.awaitingUpload();
        ASSERT_EQ(ids(toDeliver), std::vector { awaiting.id });
        EXPECT_EQ(toDeliver[0].mixed->url, here(awaiting.mixed->url));
        const std::vector<Recording> toRemix = caseStore.interrupted();
        ASSERT_EQ(ids(toRemix), std::vector { mixing.id });
        EXPECT_EQ(toRemix[0].sources[1].url, here(mixing.sources[1].url));

        // The audit must see the rebased recordings' files as belonging to a recording.
        StrandedAudioAudit audit(caseStore, caseIssues, c.readUnder);
        audit.scan();
        EXPECT_TRUE(audit.stranded().isEmpty()) << "none of their audio is taken for stranded";

        // The next save keeps both, named where they are now; delivery then deletes the mix it sent.
        Recording remixed = toRemix[0];
        // Upserting rewrites the whole index, so the untouched first element is saved under its
        // current path too.
        remixed.state = Recording::State::needsAttention(QStringLiteral("No audio."));
        EXPECT_TRUE(caseStore.upsert(remixed));
        const json saved = json::parse(readFile(moved.indexPath()).toStdString());
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[0]["mixed"]["url"], here(awaiting.mixed->url).toString(QUrl::FullyEncoded).toStdString());
        // Confirming deletes the mix at its rebased path and drops the entry, leaving only the
        // mixing recording.
        caseStore.confirm(toDeliver[0]);
        EXPECT_FALSE(QFileInfo::exists(moved.path + u'/' + fileName(awaiting.mixed->url)));
        EXPECT_EQ(ids(caseStore.all()), std::vector { mixing.id });
        EXPECT_TRUE(drain(caseReported).empty());
    }
}

TEST_F(RecordingStoreTest, ARecordingWhoseFilesCannotBeFoundOrTrustedStaysAsWrittenAndIsToldOnceARun)
{
    // Moved without its audio; a source file that has become a link; a path that climbs out and back.
    const Recording away = finishedVisit(formerHome, QStringLiteral("20240428-091500"));
    const Recording linked = finishedVisit(folder, QStringLiteral("20240428-101500"));
    const Recording climbing
        = finishedVisit(folder.path + QStringLiteral("/../Recordings"), QStringLiteral("20240428-104500"));
    const Recording readable = finishedVisit(folder, QStringLiteral("20240428-111500"));
    folder.create();
    touchAll(linked);
    touchAll(climbing);
    touchAll(readable);
    const QString elsewhere = folder.root.path() + QStringLiteral("/elsewhere.wav");
    writeFile(elsewhere);
    QFile::remove(linked.sources[1].url.toLocalFile());
    // The microphone source is replaced by a link to a file outside the folder.
    ASSERT_TRUE(QFile::link(elsewhere, linked.sources[1].url.toLocalFile()));
    const std::vector<Recording> written { away, linked, climbing, readable };
    writeIndex(QByteArray::fromStdString(RecordingIndexFile::encode(written)));
    const json before = index();

    const std::vector<Recording> kept { away, linked, climbing };
    // Each of the three unlistable recordings is reported once as a degraded visitStoreFailed
    // issue with only the visit in its metadata.
    const auto expectToldOnceEach = [&](const std::vector<CaptureIssue> &told) {
        ASSERT_EQ(told.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(told[i].code, Code::visitStoreFailed);
            EXPECT_EQ(told[i].severity, Severity::degraded);
            EXPECT_EQ(told[i].message, RecordingStore::keptRecordingMessage);
            EXPECT_EQ(told[i].metadata.keys(), QStringList { QStringLiteral("visit") });
        }
    };

    EXPECT_EQ(ids(store.all()), std::vector { readable.id });
    expectToldOnceEach(drain(reported));
    // Further reads and a save in the same run must not report the kept recordings again.
    store.contents();
    EXPECT_TRUE(store.upsert(finishedVisit(folder, QStringLiteral("20240428-121500"))));
    EXPECT_TRUE(drain(reported).empty()) << "once a run";

    const json after = index();
    // Four written elements plus the new visit; the unlistable ones are carried over byte for
    // byte, not dropped.
    ASSERT_EQ(after.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], before[i]) << "element " << i << " is written back as it was";
    // The kept recording away uses this visit id, so the first candidate name is counted as taken
    // even though its file is absent from the folder.
    EXPECT_EQ(
        fileName(RecordingFileNames::claimMixedFile(folder.path, QStringLiteral("20240428-091500")).urls().front()),
        u"mac-20240428-091500-2.wav")
        << "a new mix never takes the name of a kept recording's file";

    // The next run tells them again; once the moved audio is back in the folder, that visit is listed.
    RecordingStore relaunched(folder.path, issues);
    relaunched.all();
    expectToldOnceEach(drain(reported));
    // Once away's mix exists in the folder it is listed, with its URL rebased there.
    writeFile(folder.file(fileName(away.mixed->url)).toLocalFile());
    const std::vector<Recording> listed = relaunched.all();
    EXPECT_EQ(ids(listed), (std::vector { away.id, readable.id }));
    EXPECT_EQ(listed[0].mixed->url, folder.file(fileName(away.mixed->url)));
}

TEST_F(RecordingStoreTest, UnreadableElementsAreToldOnceAndDroppedWithUnknownKeysByTheNextSave)
{
    const Recording kept = finishedVisit(folder, QStringLiteral("20240428-101500"));
    const Recording other = finishedVisit(folder, QStringLiteral("20240428-111500"));
    json readable = kept.toJSON();
    readable["extra"] = "dropped";
    readable["label"] = nullptr;
    json broken = other.toJSON();
    broken.erase("deliveryAttempts");
    // The null element and the one without deliveryAttempts are unreadable; the first keeps an
    // unknown key and a null optional and stays readable.
    writeIndex(json::array({ readable, nullptr, broken }));
    touchAll(kept);

    EXPECT_EQ(ids(store.all()), std::vector { kept.id });
    // Only the broken element's audio is stranded; the null element has no files to give.
    EXPECT_EQ(store.strandedFiles(), other.audioFiles());
    ASSERT_EQ(milestones.size(), 1u);
    EXPECT_EQ(milestones[0].category, u"store");
    EXPECT_EQ(milestones[0].message, u"Unreadable recordings in index");
    // lost counts both unreadable elements, kept the one readable element.
    EXPECT_EQ(milestones[0].data,
        (QMap<QString, QString> {
            { QStringLiteral("lost"), QStringLiteral("2") }, { QStringLiteral("kept"), QStringLiteral("1") } }));
    store.all();
    EXPECT_EQ(milestones.size(), 1u) << "once per run";
    EXPECT_TRUE(drain(reported).empty()) << "unreadable elements are no issue of their own";

    const Recording added = finishedVisit(folder, QStringLiteral("20240428-121500"));
    // The save writes only readable elements in their own encoding, dropping the unknown key, the
    // null label and the unreadable elements.
    store.upsert(added);
    const json saved = index();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_FALSE(saved[0].contains("extra"));
    EXPECT_FALSE(saved[0].contains("label"));
    EXPECT_TRUE(store.strandedFiles().empty()) << "the next save forgets the unreadable element";
}

TEST_F(RecordingStoreTest, AnUnparsableIndexIsReportedOnceAndKeptAsideBeforeANewListIsWritten)
{
    // An empty file, text that is not JSON, and a JSON object where a list is expected.
    for (const QByteArray &text : { QByteArray(), QByteArrayLiteral("not json"), QByteArrayLiteral("{\"a\":[]}") }) {
        SCOPED_TRACE(text.toStdString());
        TemporaryRecordingsFolder caseFolder;
        IssueReporter caseIssues;
        const auto caseReported = caseIssues.subscribe();
        RecordingStore caseStore(caseFolder.path, caseIssues);
        caseFolder.create();
        writeFile(caseFolder.indexPath(), text);

        EXPECT_TRUE(caseStore.all().empty());
        EXPECT_TRUE(caseStore.all().empty());
        EXPECT_TRUE(caseStore.strandedFiles().empty());
        auto issues = drain(caseReported);
        // Two reads and a strandedFiles call in a row still give one issue.
        ASSERT_EQ(issues.size(), 1u) << "once until a read parses again";
        EXPECT_EQ(issues[0].code, Code::visitStoreFailed);
        EXPECT_EQ(issues[0].severity, Severity::failed);
        EXPECT_EQ(issues[0].message, RecordingStore::unreadableIndexMessage);
        EXPECT_TRUE(issues[0].metadata.contains(QStringLiteral("error")));

        const Recording visit = finishedVisit(caseFolder, QStringLiteral("20240428-101500"));
        // Saving over the unreadable index first moves its content aside, then writes the new
        // list.
        caseStore.upsert(visit);
        touchAll(visit);
        EXPECT_EQ(ids(caseStore.all()), std::vector { visit.id });

        // The unreadable content is kept, byte for byte, under a new name beside the new list.
        const QStringList aside = QDir(caseFolder.path).entryList({ QStringLiteral("recordings.json.unreadable-*") });
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(caseFolder.path + u'/' + aside[0]), text);
        issues = drain(caseReported);
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].code, Code::visitStoreFailed);
        // The issue names the file kept aside, in its metadata and in its message.
        EXPECT_EQ(issues[0].metadata.value(QStringLiteral("file")), aside[0]);
        EXPECT_TRUE(issues[0].message.contains(aside[0]));

        // A later bad spell is a new one.
        writeFile(caseFolder.indexPath(), text);
        caseStore.all();
        EXPECT_EQ(drain(caseReported).size(), 1u);
        caseStore.upsert(visit);
        EXPECT_EQ(QDir(caseFolder.path).entryList({ QStringLiteral("recordings.json.unreadable-*") }).size(), 2)
            << "a second file kept aside never replaces the first";
    }
}

TEST_F(RecordingStoreTest, AnIndexThatCannotBeReadIsNeitherAnEmptyListNorOverwritten)
{
    // A directory in the index's place: open succeeds, read fails with EISDIR.
    folder.create();
    // A directory with a file inside it stands in the index's path, so the store can neither read
    // it nor replace it without losing that content.
    ASSERT_TRUE(QDir().mkpath(folder.indexPath()));
    writeFile(folder.indexPath() + QStringLiteral("/inside"));

    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(drain(reported).empty()) << "a query reports nothing";

    // Saving needs the current list, so the save fails with one issue and leaves the directory and
    // its content in place.
    store.upsert(finishedVisit(folder, QStringLiteral("20240428-101500")));
    const auto issues = drain(reported);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, Code::visitStoreFailed);
    EXPECT_EQ(issues[0].message, RecordingStore::saveFailedMessage);
    EXPECT_TRUE(QFileInfo(folder.indexPath()).isDir());
    EXPECT_TRUE(QFileInfo::exists(folder.indexPath() + QStringLiteral("/inside")));
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

TEST_F(RecordingStoreTest, AFailedWriteLeavesThePreviousFileWholeAndNoTemporaryFile)
{
    const Recording first = finishedVisit(folder, QStringLiteral("20240428-101500"));
    store.upsert(first);
    const QByteArray before = readFile(folder.indexPath());

    QString temporary;
    // The hook gets the temporary file's path before it replaces the index; throwing from it makes
    // that save fail at that point.
    store.setBeforeReplace([&](const QString &path) {
        temporary = path;
        // The temporary file already has the index's private mode before it takes its place.
        EXPECT_EQ(permissions(path), 0600u);
        throw std::system_error(EIO, std::generic_category(), "injected");
    });
    store.upsert(finishedVisit(folder, QStringLiteral("20240428-111500")));
    store.setBeforeReplace(nullptr);

    // The previous index is untouched and the failed save's temporary file has been removed.
    EXPECT_EQ(readFile(folder.indexPath()), before);
    EXPECT_FALSE(temporary.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temporary));
    const auto issues = drain(reported);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, RecordingStore::saveFailedMessage);
    EXPECT_EQ(issues[0].severity, Severity::failed);
}

TEST_F(RecordingStoreTest, AWriterKilledBeforeTheRenameLeavesThePreviousList)
{
    const Recording first = finishedVisit(folder, QStringLiteral("20240428-101500"));
    store.upsert(first);
    touchAll(first);
    const QByteArray before = readFile(folder.indexPath());

    QProcess child;
    // The child is expected to print "replacing" and then crash, leaving its temporary file behind
    // while the index stays as it was.
    child.start(QStringLiteral(VELMORA_KILLED_WRITER), { folder.path });
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(child.readAllStandardOutput().startsWith("replacing"))
        << "the child reached the rename with its list on disk";

    EXPECT_EQ(readFile(folder.indexPath()), before);
    // The existing list is still read as it was before the child ran.
    EXPECT_EQ(ids(store.all()), std::vector { first.id });
    // The dead writer's temporary file is no index and does not stop the next save.
    const Recording second = finishedVisit(folder, QStringLiteral("20240428-111500"));
    store.upsert(second);
    touchAll(second);
    EXPECT_EQ(ids(store.all()), (std::vector { first.id, second.id }));
    EXPECT_TRUE(drain(reported).empty());
}

TEST_F(RecordingStoreTest, AListWithANumberJSONCannotHoldIsNotSaved)
{
    store.upsert(finishedVisit(folder, QStringLiteral("20240428-101500")));
    const QByteArray before = readFile(folder.indexPath());
    Recording broken = finishedVisit(folder, QStringLiteral("20240428-111500"));
    // An infinite duration has no JSON number, so encoding the whole list fails and nothing is
    // written.
    broken.mixed->duration = std::numeric_limits<double>::infinity();
    store.upsert(broken);
    EXPECT_EQ(readFile(folder.indexPath()), before);
    const auto issues = drain(reported);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message, RecordingStore::saveFailedMessage);
}

TEST_F(RecordingStoreTest, ConcurrentUpsertsFromManyThreadsAreAllKept)
{
    constexpr int threads = 8;
    constexpr int perThread = 8;
    std::vector<std::thread> workers;
    // Eight threads each save eight recordings; ids differ by thread and index, so t = 3, n = 5
    // gives "20243-000005".
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                Recording recording
                    = finishedVisit(folder, QStringLiteral("2024%1-%2").arg(t).arg(n, 6, 10, QChar(u'0')));
                store.upsert(recording);
                recording.deliveryAttempts = 7;
                // Each recording is saved twice, the second time with deliveryAttempts 7, so a
                // lost update would leave an element at its first value.
                store.upsert(recording);
                store.all();
            }
        });
    for (std::thread &worker : workers)
        worker.join();

    const json saved = index();
    // All 64 recordings must be in the index, each with the second save's value.
    ASSERT_EQ(saved.size(), std::size_t(threads * perThread));
    for (const json &element : saved)
        EXPECT_EQ(element["deliveryAttempts"], 7);
    EXPECT_TRUE(drain(reported).empty());
    EXPECT_TRUE(leftoverTemporaryFiles().empty());
}

TEST_F(RecordingStoreTest, ADiscardedRecordingStaysGoneForTheRestOfTheRun)
{
    Recording visit = finishedVisit(folder, QStringLiteral("20240428-101500"));
    const Recording other = finishedVisit(folder, QStringLiteral("20240428-111500"));
    store.upsert(visit);
    store.upsert(other);
    touchAll(visit);
    touchAll(other);

    // Discarding deletes the recording's audio and marks its id for the rest of this store's life.
    store.discard(visit);
    EXPECT_TRUE(store.isDiscarded(visit.id));
    EXPECT_FALSE(store.isDiscarded(other.id));
    for (const QUrl &url : visit.audioFiles())
        EXPECT_FALSE(QFileInfo::exists(url.toLocalFile()));

    // A delivery still under way saves its copy afterwards.
    visit.deliveryAttempts = 3;
    // A later upsert of the discarded id is ignored, so the index keeps only the other recording.
    store.upsert(visit);
    EXPECT_EQ(ids(store.all()), std::vector { other.id });
    EXPECT_EQ(index().size(), 1u);
    EXPECT_TRUE(drain(reported).empty());

    // The discarded mark is held in memory only; a new store does not know it.
    RecordingStore relaunched(folder.path, issues);
    EXPECT_FALSE(relaunched.isDiscarded(visit.id));
}

TEST_F(RecordingStoreTest, ConfirmDeletesOnlyRegularRecordingFilesAndReportsEachOneItCannot)
{
    Recording visit = finishedVisit(folder, QStringLiteral("20240428-101500"));
    // The account is set so the cleanup issues can be checked against it.
    visit.account = Recording::accountHash(QStringLiteral("clinician@example.test"));
    store.upsert(visit);
    folder.create();
    // The system-audio file is already gone, the microphone file has become a link to a file elsewhere,
    // and the caller's copy names a mixed file outside the folder.
    const QString outside = folder.root.path() + QStringLiteral("/patient-notes.wav");
    writeFile(outside);
    // sources[1] becomes a link to a file outside the folder, and sources[0] is never created.
    ASSERT_TRUE(QFile::link(outside, visit.sources[1].url.toLocalFile()));
    visit.mixed->url = QUrl::fromLocalFile(outside);

    store.confirm(visit);

    EXPECT_TRUE(QFileInfo::exists(outside)) << "neither followed through the link nor deleted outside the folder";
    EXPECT_TRUE(QFileInfo(visit.sources[1].url.toLocalFile()).isSymLink());
    const auto issues = drain(reported);
    // Two issues: one for the linked source and one for the mix outside the folder; the missing
    // source file raises none.
    ASSERT_EQ(issues.size(), 2u);
    for (const CaptureIssue &issue : issues) {
        EXPECT_EQ(issue.code, Code::localCleanupFailed);
        EXPECT_EQ(issue.severity, Severity::degraded);
        EXPECT_EQ(issue.message, RecordingStore::confirmCleanupMessage);
        // Each cleanup issue carries the visit's account.
        EXPECT_EQ(issue.account, visit.account) << "told to the visit's clinician";
    }
    EXPECT_TRUE(index().empty()) << "the entry leaves the list all the same";
}

TEST_F(RecordingStoreTest, ConfirmWithSourcesAlreadyGoneDeletesTheMixSilently)
{
    const Recording visit = finishedVisit(folder, QStringLiteral("20240428-101500"));
    store.upsert(visit);
    // Only the mix exists; the sources were never created, so they are missing as after a good
    // mix.
    writeFile(visit.mixed->url.toLocalFile());
    const Recording other = finishedVisit(folder, QStringLiteral("20240428-111500"));
    store.upsert(other);
    touchAll(other);

    // Confirming deletes the mix and drops the entry without reporting the already-missing
    // sources.
    store.confirm(visit);
    EXPECT_FALSE(QFileInfo::exists(visit.mixed->url.toLocalFile()));
    EXPECT_EQ(ids(store.all()), std::vector { other.id });
    EXPECT_TRUE(drain(reported).empty());
}

TEST_F(RecordingStoreTest, ALaunchRemovesOnlyTheTemporaryFilesThatKilledWritersLeft)
{
    const Recording first = finishedVisit(folder, QStringLiteral("20240428-101500"));
    store.upsert(first);
    touchAll(first);
    QProcess child;
    child.start(QStringLiteral(VELMORA_KILLED_WRITER), { folder.path });
    ASSERT_TRUE(child.waitForFinished(30000));
    // The dead writer leaves exactly one temporary file, which holds its list.
    ASSERT_EQ(leftoverTemporaryFiles().size(), 1u) << "the dead writer's list, patient data included";
    const QString leftover = leftoverTemporaryFiles().front();

    // What is not ours stays: other names, a link by our name (and what it points to), a folder.
    const QString outside = folder.root.path() + QStringLiteral("/outside");
    writeFile(outside);
    // A symlink and a directory under names in the temporary pattern, plus names that differ from
    // it, must all be left alone.
    ASSERT_TRUE(QFile::link(outside, folder.path + QStringLiteral("/.recordings.json-Link01")));
    ASSERT_TRUE(QDir().mkpath(folder.path + QStringLiteral("/.recordings.json-Dir001")));
    writeFile(folder.path + QStringLiteral("/.recordings.json-short"));
    writeFile(folder.path + QStringLiteral("/.recordings.json-a.b-c1"));
    writeFile(folder.path + QStringLiteral("/recordings.json-Abc123"));

    // Only the dead writer's file is removed and counted; a second call finds nothing left to
    // remove.
    EXPECT_EQ(store.removeLeftoverTemporaryFiles(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder.path + u'/' + leftover));
    EXPECT_TRUE(QFileInfo(folder.path + QStringLiteral("/.recordings.json-Link01")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo(folder.path + QStringLiteral("/.recordings.json-Dir001")).isDir());
    for (const char *name : { "/.recordings.json-short", "/.recordings.json-a.b-c1", "/recordings.json-Abc123" })
        EXPECT_TRUE(QFileInfo::exists(folder.path + QLatin1String(name))) << name;
    EXPECT_EQ(ids(store.all()), std::vector { first.id }) << "the index itself is untouched";
    EXPECT_EQ(store.removeLeftoverTemporaryFiles(), 0);

    // A store over a folder that does not exist removes nothing and reports a count of zero.
    RecordingStore elsewhere(folder.root.path() + QStringLiteral("/none"), issues);
    EXPECT_EQ(elsewhere.removeLeftoverTemporaryFiles(), 0) << "no folder, nothing to do";
}
