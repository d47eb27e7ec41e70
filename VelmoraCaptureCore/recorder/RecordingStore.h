#pragma once

#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"
#include "VelmoraCaptureCore/recorder/RecordingStoring.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>

namespace velmora {

class IssueReporter;

/// The list of recordings the service has not yet confirmed, kept only in recordings.json in the
/// recordings folder: every query reads the file, every change reads, changes and atomically rewrites it,
/// all under one lock, so the file always holds the last completed change. Never throws; failures become
/// issues. Callable from any thread.
class RecordingStore final : public RecordingStoring
{
public:
    /// Leaves one step of the store's work for diagnostics (category, message, data). The application
    /// hands in the crash reporter's milestone, which scrubs it and does nothing while reporting is off.
    using Milestone
        = std::function<void(const QString &category, const QString &message, const QMap<QString, QString> &data)>;

    static inline const QString unreadableIndexMessage = QStringLiteral(
        "The list of pending recordings could not be read. Recorded audio is still in the recordings folder.");
    static inline const QString saveFailedMessage
        = QStringLiteral("Could not save the list of pending recordings, so a retry may be lost on relaunch.");
    /// %1: the name the unreadable list was kept under.
    static inline const QString keptAsideMessage = QStringLiteral(
        "The unreadable list of pending recordings was kept as “%1” in the recordings folder. Recorded audio "
        "is still in the recordings folder.");
    static inline const QString keptRecordingMessage
        = QStringLiteral("A pending recording names audio that is not in the recordings folder, so it cannot be "
                         "sent. It stays in the list of pending recordings.");
    static inline const QString confirmCleanupMessage
        = QStringLiteral("Uploaded, but a local copy of the recording audio could not be deleted.");
    static inline const QString discardCleanupMessage
        = QStringLiteral("Deleted, but the recording audio could not be removed from this computer.");

    /// Touches no file.
    RecordingStore(const QString &directory, IssueReporter &issues, Milestone milestone = {});
    RecordingStore(const RecordingStore &) = delete;
    RecordingStore &operator=(const RecordingStore &) = delete;

    /// The index file's path.
    QString url() const { return m_file.path(); }
    const RecordingFolder &folder() const { return m_file.folder(); }

    std::vector<Recording> all() const override;
    /// all() in the state awaitingUpload.
    std::vector<Recording> awaitingUpload() const;
    std::vector<Recording> interrupted() const override;
    bool upsert(const Recording &recording) override;
    /// The service holds the recording: its entry leaves the list and its files are deleted.
    void confirm(const Recording &recording);
    /// The user deleted the recording: later saves of its id are ignored for the rest of the run, its entry
    /// leaves the list and its files are deleted.
    void discard(const Recording &recording);
    bool isDiscarded(const QUuid &id) const override;
    std::vector<QUrl> strandedFiles() const override;
    Contents contents() const override;

    /// Deletes the temporary files that writers killed before their rename left beside the index (see
    /// RecordingIndexFile::removeLeftovers) and answers how many went. Only for a process that holds the
    /// application's single-instance lock, so that no other writer is between its write and its rename;
    /// the store's own writers are kept out by its lock.
    int removeLeftoverTemporaryFiles();

    /// See RecordingIndexFile::setBeforeReplace.
    void setBeforeReplace(std::function<void(const QString &temporaryPath)> hook);

private:
    struct Index
    {
        RecordingIndexFile::ReadResult::Status status;
        std::vector<Recording> recordings;
        /// For each recording, whether it is readable and one of its files is on disk. Recordings kept
        /// because their files cannot be found or trusted (see SalvagedRecording::kept) are here too, so
        /// that every save writes them back, and never count as on disk.
        std::vector<bool> onDisk;
        /// The identifiers of the kept recordings.
        std::vector<QUuid> kept;
        QString error;
    };

    // The caller holds m_lock.
    Index readIndex() const;
    Index indexOf(RecordingIndexFile::ReadResult result) const;
    static std::vector<QUrl> strandedIn(const RecordingIndexFile::ReadResult &result);
    /// Answers whether the changed list was written.
    bool mutate(const std::function<void(std::vector<Recording> &)> &change);
    void remove(const Recording &recording, const QString &failureMessage);
    void report(const QString &message, const QString &error, bool failed = true) const;
    /// Reports each kept recording still in recordings, once a run.
    void reportKept(const std::vector<QUuid> &kept, const std::vector<Recording> &recordings) const;

    mutable std::mutex m_lock;
    IssueReporter &m_issues;
    RecordingIndexFile m_file;
    Milestone m_milestone;
    mutable bool m_hasReportedUnreadable = false;
    mutable bool m_hasReportedCorruptIndex = false;
    // Kept recordings already reported in this run: once each, not at every read.
    mutable QSet<QUuid> m_reportedKept;
    // Queries only log an index that cannot be read; once per spell.
    mutable bool m_hasLoggedUnreadableFile = false;
    QSet<QUuid> m_discarded;
};

} // namespace velmora
