/*
 * Keeps the list of pending recordings in the index file and turns each read and write of it into
 * lists, saves and reported issues. Queries and changes take m_lock and read the file afresh.
 * indexOf then splits a parsed file into readable recordings, kept entries and stranded files, and
 * reports each kind of trouble once per spell. Changes go through mutate, which refuses to
 * overwrite a file it could not read, moves an unparsable one aside, applies the change and writes
 * the whole list back with kept entries carried along. confirm and discard take an entry out and
 * then delete its audio outside the lock.
 */
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include "Platform/Log.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velmora {

namespace {

using Status = RecordingIndexFile::ReadResult::Status;

// A std::system_error gives its error code's message, converted from the local 8-bit encoding; any
// other exception gives what().
QString describe(const std::exception &error)
{
    if (const auto *system = dynamic_cast<const std::system_error *>(&error))
        return QString::fromLocal8Bit(system->code().message());
    return QString::fromStdString(error.what());
}

// Takes the vector by value and erases in place every recording whose state kind is not among
// cases, so the survivors keep their list order; an empty cases list leaves nothing.
std::vector<Recording> inStates(std::vector<Recording> recordings, std::initializer_list<Recording::State::Case> cases)
{
    std::erase_if(recordings, [&](const Recording &recording) {
        return std::find(cases.begin(), cases.end(), recording.state.kind()) == cases.end();
    });
    return recordings;
}

} // namespace

RecordingStore::RecordingStore(const QString &directory, IssueReporter &issues, Milestone milestone)
    : m_issues(issues)
    , m_file(RecordingFolder(directory))
    , m_milestone(std::move(milestone))
{
}

// Every store failure shares the visitStoreFailed code; failed chooses between failed and degraded
// severity, and the error text goes in as the issue's "error" datum.
void RecordingStore::report(const QString &message, const QString &error, bool failed) const
{
    m_issues.report(CaptureIssue(failed ? CaptureIssue::Severity::failed : CaptureIssue::Severity::degraded,
        CaptureIssue::Code::visitStoreFailed, message, { { QStringLiteral("error"), error } }));
}

RecordingStore::Index RecordingStore::readIndex() const
{
    return indexOf(m_file.read());
}

RecordingStore::Index RecordingStore::indexOf(RecordingIndexFile::ReadResult result) const
{
    Index index { result.status, {}, {}, {}, result.error };
    // Any status other than unreadableFile ends a spell of unreadable reads, so the next
    // unreadable read is logged again.
    if (result.status != Status::unreadableFile)
        m_hasLoggedUnreadableFile = false;
    switch (result.status) {
    case Status::missing:
        break;
    case Status::unreadableFile:
        // std::exchange returns the old flag, so only the first read of a spell logs.
        if (!std::exchange(m_hasLoggedUnreadableFile, true))
            qCWarning(lcRecordingStore, "The index could not be read: %s", qUtf8Printable(result.error));
        break;
    case Status::unparsable:
        // An unparsable file becomes an issue rather than only a log line, once until a later read
        // parses again and clears the flag.
        if (!m_hasReportedCorruptIndex) {
            m_hasReportedCorruptIndex = true;
            report(unreadableIndexMessage, result.error);
        }
        break;
    case Status::parsed: {
        m_hasReportedCorruptIndex = false;
        // Counts only readable recordings: kept elements and elements with no recording both count
        // as lost below.
        std::size_t readable = 0;
        for (SalvagedRecording &element : result.elements) {
            if (element.recording) {
                index.recordings.push_back(std::move(*element.recording));
                // onDisk gets one flag for each pushed entry, so it stays aligned by position with
                // recordings and all() can filter by index.
                index.onDisk.push_back(element.hasFileOnDisk);
                ++readable;
            } else if (element.kept) {
                // Never dropped by a save: its audio may be only a folder away, and without the entry it
                // could never be delivered.
                index.kept.push_back(element.kept->id);
                index.recordings.push_back(std::move(*element.kept));
                index.onDisk.push_back(false);
            }
        }
        // For example, 5 elements with 3 readable, 1 kept and 1 stranded give lost 2; the log then
        // says 2 lost, 3 kept.
        const std::size_t lost = result.elements.size() - readable;
        // Nothing here clears m_hasReportedUnreadable, so this is logged and sent to the milestone
        // once per run.
        if (lost > 0 && !m_hasReportedUnreadable) {
            m_hasReportedUnreadable = true;
            qCInfo(lcRecordingStore, "Unreadable recordings in index: %zu lost, %zu kept", lost, readable);
            if (m_milestone)
                m_milestone(QStringLiteral("store"), QStringLiteral("Unreadable recordings in index"),
                    { { QStringLiteral("lost"), QString::number(lost) },
                        { QStringLiteral("kept"), QString::number(readable) } });
        }
        break;
    }
    }
    return index;
}

// An id is marked in m_reportedKept only when it is still found in recordings, so each kept id is
// reported at most once per run.
void RecordingStore::reportKept(const std::vector<QUuid> &kept, const std::vector<Recording> &recordings) const
{
    for (const QUuid &id : kept) {
        if (m_reportedKept.contains(id))
            continue;
        // A change that just took the entry out of the list leaves nothing to tell.
        const auto entry
            = std::find_if(recordings.begin(), recordings.end(), [&](const Recording &each) { return each.id == id; });
        if (entry == recordings.end())
            continue;
        m_reportedKept.insert(id);
        // Upper case without braces, the same form that confirm and discard log.
        const QString visit = id.toString(QUuid::WithoutBraces).toUpper();
        qCWarning(
            lcRecordingStore, "Kept recording %s, whose audio is not in the recordings folder", qUtf8Printable(visit));
        m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::visitStoreFailed,
            keptRecordingMessage, { { QStringLiteral("visit"), visit } }, entry->account));
    }
}

// Kept entries are reported, then dropped with every entry whose onDisk flag is false; a missing,
// unreadable or unparsable file gives an empty list.
std::vector<Recording> RecordingStore::all() const
{
    std::lock_guard guard(m_lock);
    Index index = readIndex();
    reportKept(index.kept, index.recordings);
    std::vector<Recording> recordings;
    recordings.reserve(index.recordings.size());
    for (std::size_t i = 0; i < index.recordings.size(); ++i)
        if (index.onDisk[i])
            recordings.push_back(std::move(index.recordings[i]));
    return recordings;
}

std::vector<Recording> RecordingStore::awaitingUpload() const
{
    // all() takes and releases the lock; the state filter runs on the returned copy.
    return inStates(all(), { Recording::State::Case::awaitingUpload });
}

std::vector<Recording> RecordingStore::interrupted() const
{
    return inStates(all(), { Recording::State::Case::capturing, Recording::State::Case::mixing });
}

bool RecordingStore::mutate(const std::function<void(std::vector<Recording> &)> &change)
{
    // The lock spans read, change and write, so concurrent changes apply one after another, each
    // to the file the previous one wrote.
    std::lock_guard guard(m_lock);
    Index index = readIndex();
    // A list that could not be read is not an empty list: writing over it would lose every pending visit.
    if (index.status == Status::unreadableFile) {
        report(saveFailedMessage, index.error);
        return false;
    }
    // The unparsable file is moved aside before anything is written, so its bytes survive under
    // the name moveAside returns; if the move throws, nothing is written and false is returned.
    if (index.status == Status::unparsable) {
        try {
            const QString keptAs = m_file.moveAside();
            qCWarning(lcRecordingStore, "Kept the unreadable index as %s", qUtf8Printable(keptAs));
            m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::visitStoreFailed,
                keptAsideMessage.arg(keptAs),
                { { QStringLiteral("error"), index.error }, { QStringLiteral("file"), keptAs } }));
        } catch (const std::exception &error) {
            report(saveFailedMessage, describe(error));
            return false;
        }
    }
    // The change sees kept entries too, so writing the list back preserves entries whose audio is
    // not found; for a missing file it starts from an empty list.
    change(index.recordings);
    // Run after the change, so a kept entry that the change just removed is not reported.
    reportKept(index.kept, index.recordings);
    try {
        m_file.write(index.recordings);
    } catch (const std::exception &error) {
        report(saveFailedMessage, describe(error));
        return false;
    }
    return true;
}

bool RecordingStore::upsert(const Recording &recording)
{
    // The discarded check runs inside mutate, under m_lock, so it sees an id that discard inserted
    // first; an ignored id still writes the unchanged list and answers true.
    return mutate([&](std::vector<Recording> &recordings) {
        if (m_discarded.contains(recording.id))
            return;
        const auto it = std::find_if(
            recordings.begin(), recordings.end(), [&](const Recording &entry) { return entry.id == recording.id; });
        if (it != recordings.end())
            *it = recording;
        else
            recordings.push_back(recording);
    });
}

void RecordingStore::remove(const Recording &recording, const QString &failureMessage)
{
    // Erases every entry with the recording's id, then tries each audio file named by the caller's
    // copy; each failure becomes its own issue carrying failureMessage and the recording's
    // account, and the loop goes on.
    mutate([&](std::vector<Recording> &recordings) {
        std::erase_if(recordings, [&](const Recording &entry) { return entry.id == recording.id; });
    });
    // Outside the lock: deletions can be slow, and they touch only the recording's own files. Each is
    // checked again at the moment of deleting, whatever the caller's copy of the recording says.
    for (const QUrl &url : recording.audioFiles()) {
        const RecordingFolder::Removal removal = m_file.folder().removeRecordingFile(url);
        if (removal.succeeded())
            continue;
        m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::localCleanupFailed,
            failureMessage, { { QStringLiteral("error"), removal.description() } }, recording.account));
    }
}

void RecordingStore::confirm(const Recording &recording)
{
    remove(recording, confirmCleanupMessage);
    qCInfo(lcRecordingStore, "Confirmed and cleaned up recording %s",
        qUtf8Printable(recording.id.toString(QUuid::WithoutBraces).toUpper()));
}

void RecordingStore::discard(const Recording &recording)
{
    {
        // Recorded before the entry leaves the list, so that a save still under way elsewhere (a delivery,
        // a re-mix) cannot bring it back.
        std::lock_guard guard(m_lock);
        m_discarded.insert(recording.id);
    }
    remove(recording, discardCleanupMessage);
    qCInfo(lcRecordingStore, "Discarded recording %s",
        qUtf8Printable(recording.id.toString(QUuid::WithoutBraces).toUpper()));
}

// m_discarded lives only in memory and nothing here writes it to the index, so it lasts for the
// process only.
bool RecordingStore::isDiscarded(const QUuid &id) const
{
    std::lock_guard guard(m_lock);
    return m_discarded.contains(id);
}

std::vector<QUrl> RecordingStore::strandedFiles() const
{
    std::lock_guard guard(m_lock);
    // Reads the file directly rather than through indexOf, so no once-only flag or report changes.
    return strandedIn(m_file.read());
}

// Only a parsed file yields files, taken from elements without a recording; kept elements carry
// their recording's audio files in strandedFiles, so their files appear here too.
std::vector<QUrl> RecordingStore::strandedIn(const RecordingIndexFile::ReadResult &result)
{
    std::vector<QUrl> files;
    if (result.status != Status::parsed)
        return files;
    for (const SalvagedRecording &element : result.elements)
        if (!element.recording)
            files.insert(files.end(), element.strandedFiles.begin(), element.strandedFiles.end());
    return files;
}

RecordingStoring::Contents RecordingStore::contents() const
{
    std::lock_guard guard(m_lock);
    Contents contents;
    // One read for both lists, so that a save between them cannot make a file look named by neither.
    const RecordingIndexFile::ReadResult result = m_file.read();
    // An unreadable file is logged here and returned before indexOf, so both lists stay empty and
    // unreadable carries the error.
    if (result.status == Status::unreadableFile) {
        if (!std::exchange(m_hasLoggedUnreadableFile, true))
            qCWarning(lcRecordingStore, "The index could not be read: %s", qUtf8Printable(result.error));
        contents.unreadable = result.error;
        return contents;
    }
    contents.strandedFiles = strandedIn(result);
    // indexOf takes its own copy of the read, so the same result feeds both lists.
    Index index = indexOf(result);
    reportKept(index.kept, index.recordings);
    for (std::size_t i = 0; i < index.recordings.size(); ++i)
        if (index.onDisk[i])
            contents.recordings.push_back(std::move(index.recordings[i]));
    return contents;
}

int RecordingStore::removeLeftoverTemporaryFiles()
{
    std::lock_guard guard(m_lock);
    const int removed = m_file.removeLeftovers();
    // Logs only a nonzero count.
    if (removed > 0)
        qCInfo(lcRecordingStore, "Removed %d temporary file(s) left by an interrupted save", removed);
    return removed;
}

void RecordingStore::setBeforeReplace(std::function<void(const QString &temporaryPath)> hook)
{
    std::lock_guard guard(m_lock);
    // Set under m_lock so that the hook cannot change while a write holds the lock.
    m_file.setBeforeReplace(std::move(hook));
}

} // namespace velmora
