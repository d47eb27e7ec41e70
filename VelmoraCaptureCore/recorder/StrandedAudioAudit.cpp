/*
 * Finds WAV files in the recordings folder that neither a readable index entry nor a current
 * holder names, and deletes one on request after checking again. scan reads the store's contents
 * once and builds keys for files named by recordings or held through holdInUse. It classes every
 * other .wav regular file as named by an unreadable entry or not listed at all. Holders register
 * file lists in a shared registry under their own id, and an entry is dropped when its InUse
 * handle is released, assigned over or destroyed. deleteFile checks the index and holders again,
 * removes only a regular file and always rescans.
 */
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"

#include "Platform/Log.h"
#include "Platform/Observable.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStoring.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>
#include <mutex>

namespace velmora {

// Shared by the audit and every InUse handle through shared_ptr, so a handle that outlives the
// audit can still erase its entry.
struct StrandedAudioAudit::InUse::Registry
{
    std::mutex lock;
    // Ids start at 1; 0 is the id a moved-from or released handle keeps.
    quint64 nextID = 1;
    std::map<quint64, std::vector<QUrl>> held;
};

StrandedAudioAudit::InUse::InUse(std::shared_ptr<Registry> registry, quint64 id)
    : m_registry(std::move(registry))
    , m_id(id)
{
}

// The moved-from handle loses its registry, so its destructor's release does nothing.
StrandedAudioAudit::InUse::InUse(InUse &&other) noexcept
    : m_registry(std::move(other.m_registry))
    , m_id(std::exchange(other.m_id, 0))
{
}

StrandedAudioAudit::InUse &StrandedAudioAudit::InUse::operator=(InUse &&other) noexcept
{
    if (this != &other) {
        // Drops whatever this handle held before taking over the other's entry.
        release();
        m_registry = std::move(other.m_registry);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

StrandedAudioAudit::InUse::~InUse()
{
    release();
}

void StrandedAudioAudit::InUse::release()
{
    if (!m_registry)
        return;
    {
        std::lock_guard guard(m_registry->lock);
        m_registry->held.erase(m_id);
    }
    m_registry.reset();
    m_id = 0;
}

StrandedAudioAudit::StrandedAudioAudit(
    RecordingStoring &store, IssueReporter &issues, const QString &directory, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_issues(issues)
    , m_folder(directory)
    , m_inUse(std::make_shared<InUse::Registry>())
{
}

StrandedAudioAudit::~StrandedAudioAudit() = default;

StrandedAudioAudit::InUse StrandedAudioAudit::holdInUse(std::vector<QUrl> files)
{
    std::lock_guard guard(m_inUse->lock);
    // Each call gets a fresh id, so the same files held twice stay held until both handles are
    // gone.
    const quint64 id = m_inUse->nextID++;
    m_inUse->held.emplace(id, std::move(files));
    return InUse(m_inUse, id);
}

std::vector<QUrl> StrandedAudioAudit::filesInUse() const
{
    std::lock_guard guard(m_inUse->lock);
    std::vector<QUrl> files;
    // Flattened under the registry lock; files held by several handles appear once per handle, and
    // the key set absorbs the repeats.
    for (const auto &[id, held] : m_inUse->held)
        files.insert(files.end(), held.begin(), held.end());
    return files;
}

// Takes keyOf by reference so that the caller keys the folder's files with the same ComparisonKeys
// object.
QSet<QString> StrandedAudioAudit::referencedKeys(
    const std::vector<Recording> &recordings, RecordingFolder::ComparisonKeys &keyOf) const
{
    QSet<QString> keys;
    for (const Recording &recording : recordings)
        for (const QUrl &url : recording.audioFiles())
            keys.insert(keyOf(url));
    for (const QUrl &url : filesInUse())
        keys.insert(keyOf(url));
    return keys;
}

void StrandedAudioAudit::setUnavailableReason(QString reason)
{
    assignIfChanged(m_unavailableReason, std::move(reason), [this] { emit unavailableReasonChanged(); });
}

void StrandedAudioAudit::scan()
{
    const RecordingStoring::Contents contents = m_store.contents();
    // An index that exists but cannot be read names nothing we can see, not nothing at all.
    QList<StrandedRecording> result;
    // For an unreadable index the list is emptied and the reason set, instead of every .wav being
    // shown as not listed.
    if (!contents.unreadable) {
        RecordingFolder::ComparisonKeys keyOf;
        result = classify(referencedKeys(contents.recordings, keyOf), contents.strandedFiles, keyOf);
    }
    // Both properties emit their signal only when the value changes.
    setUnavailableReason(contents.unreadable ? unreadableIndexReason : QString());
    assignIfChanged(m_stranded, std::move(result), [this] { emit strandedChanged(); });
}

QList<StrandedRecording> StrandedAudioAudit::classify(const QSet<QString> &referencedKeys,
    const std::vector<QUrl> &unreadable, RecordingFolder::ComparisonKeys &keyOf) const
{
    QSet<QString> unreadableKeys;
    for (const QUrl &url : unreadable) {
        unreadableKeys.insert(keyOf(url));
        // Written under another location of the folder, it names the file of that name here.
        if (const QString name = m_folder.recordingFileNameOf(url); !name.isEmpty())
            unreadableKeys.insert(keyOf(QUrl::fromLocalFile(m_folder.filePath(name))));
    }

    QList<StrandedRecording> result;
    const auto items = m_folder.regularFiles();
    // If the folder cannot be listed, no file is reported stranded.
    if (!items)
        return result;
    for (const RecordingFolder::Item &item : *items) {
        if (!RecordingFolder::hasWavExtension(item.name))
            continue;
        const QUrl url = QUrl::fromLocalFile(m_folder.filePath(item.name));
        const QString key = keyOf(url);
        // Being referenced wins: a file that is both referenced and named by an unreadable entry
        // is not stranded.
        if (referencedKeys.contains(key))
            continue;
        const auto reason = unreadableKeys.contains(key) ? StrandedRecording::Reason::unreadableEntry
                                                         : StrandedRecording::Reason::notListed;
        result.append({ url, reason, item.byteCount, item.modifiedAt });
    }
    // Newest first; files without a date last.
    std::stable_sort(result.begin(), result.end(), [](const StrandedRecording &a, const StrandedRecording &b) {
        // When b has no date, a goes first only if it has one, and two undated files compare
        // equal; dates 3, 5 and none sort as 5, 3, none, with ties kept in folder order.
        if (!b.modifiedAt)
            return a.modifiedAt.has_value();
        return a.modifiedAt && *a.modifiedAt > *b.modifiedAt;
    });
    return result;
}

void StrandedAudioAudit::deleteFile(const StrandedRecording &recording)
{
    // Every check uses a fresh read of the index rather than the last scan, since recordings may
    // have been saved or files held since then.
    const QString name = m_folder.childName(recording.url);
    const RecordingStoring::Contents contents = m_store.contents();
    // A name outside the folder or without the .wav extension is refused before anything else.
    if (name.isEmpty() || !RecordingFolder::hasWavExtension(name)) {
        qCWarning(lcRecordingStore, "Refused to delete a file outside the recordings folder");
    } else if (contents.unreadable) {
        qCWarning(lcRecordingStore, "Kept a file while the index cannot be read");
    } else if (RecordingFolder::ComparisonKeys keyOf;
               referencedKeys(contents.recordings, keyOf).contains(keyOf(recording.url))) {
        // Saved by a recording, or taken up by a capture, since the last scan.
        qCInfo(lcRecordingStore, "Kept a file that is no longer stranded");
    } else {
        const RecordingFolder::Removal removal = m_folder.removeRegularFile(name);
        using Outcome = RecordingFolder::Removal::Outcome;
        // Only a failed removal becomes an issue; a removal refused because the entry is not a
        // regular file is only logged.
        if (removal.outcome == Outcome::failed)
            m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::localCleanupFailed,
                deleteFailedMessage, { { QStringLiteral("error"), removal.description() } }));
        else if (removal.outcome == Outcome::notRegularFile)
            qCWarning(lcRecordingStore, "Refused to delete something that is not a regular file");
    }
    // Rescans whatever the outcome, so the published list matches the folder after this attempt.
    scan();
}

} // namespace velmora
