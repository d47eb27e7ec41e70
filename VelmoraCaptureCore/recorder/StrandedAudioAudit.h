#pragma once

#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"
#include "VelmoraCaptureCore/recorder/StrandedRecording.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <memory>
#include <vector>

namespace velmora {

class IssueReporter;
class RecordingStoring;

/// Finds the audio files of the recordings folder that no readable index entry names: files whose
/// deletion failed after their entry left the list, and files of entries that no longer read. It only
/// lists them and, on the user's request, deletes one; it never uploads, moves or re-indexes. Only
/// regular files directly in the folder count; links and folders are never listed, followed or deleted,
/// and neither are the files of a capture or mix in progress (see holdInUse). Used from the GUI thread.
class StrandedAudioAudit : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<velmora::StrandedRecording> stranded READ stranded NOTIFY strandedChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY unavailableReasonChanged)

public:
    static inline const QString deleteFailedMessage
        = QStringLiteral("That recording file could not be deleted. It is still in the recordings folder.");
    static inline const QString unreadableIndexReason
        = QStringLiteral("The list of pending recordings cannot be read, so no recording file is offered for "
                         "deletion. Recorded audio is still in the recordings folder.");

    /// Files held out of the audit for as long as the holder lives (a capture's source files, a mix
    /// being committed); movable, and safe to outlive the audit.
    class InUse
    {
    public:
        InUse() = default;
        InUse(InUse &&other) noexcept;
        InUse &operator=(InUse &&other) noexcept;
        InUse(const InUse &) = delete;
        InUse &operator=(const InUse &) = delete;
        ~InUse();

        /// Lets the files go now.
        void release();

    private:
        friend class StrandedAudioAudit;
        struct Registry;
        InUse(std::shared_ptr<Registry> registry, quint64 id);
        std::shared_ptr<Registry> m_registry;
        quint64 m_id = 0;
    };

    StrandedAudioAudit(
        RecordingStoring &store, IssueReporter &issues, const QString &directory, QObject *parent = nullptr);
    ~StrandedAudioAudit() override;

    /// The result of the last scan, newest first; empty until the first scan.
    const QList<StrandedRecording> &stranded() const { return m_stranded; }
    /// Why the last scan could list nothing although there may be stranded files (the index exists but
    /// cannot be read: any file may belong to a pending recording); empty otherwise.
    const QString &unavailableReason() const { return m_unavailableReason; }

    /// Recomputes the list from the folder and the index; lists nothing while the index cannot be read.
    void scan();
    /// Deletes the file when it is still stranded and still a regular file, reports a failure, then scans
    /// again. Deletes nothing while the index cannot be read.
    void deleteFile(const StrandedRecording &recording);

    /// Keeps files out of every scan and deletion until the returned holder is gone. The recorder holds its
    /// capture's files from before they exist until its recording is saved with them. Callable from any
    /// thread.
    InUse holdInUse(std::vector<QUrl> files);

signals:
    void strandedChanged();
    void unavailableReasonChanged();

private:
    QList<StrandedRecording> classify(const QSet<QString> &referencedKeys, const std::vector<QUrl> &unreadable,
        RecordingFolder::ComparisonKeys &keyOf) const;
    /// Keys of the files the index names as readable recordings, and of the files in use.
    QSet<QString> referencedKeys(
        const std::vector<Recording> &recordings, RecordingFolder::ComparisonKeys &keyOf) const;
    void setUnavailableReason(QString reason);
    std::vector<QUrl> filesInUse() const;

    QList<StrandedRecording> m_stranded;
    QString m_unavailableReason;
    RecordingStoring &m_store;
    IssueReporter &m_issues;
    RecordingFolder m_folder;
    std::shared_ptr<InUse::Registry> m_inUse;
};

} // namespace velmora
