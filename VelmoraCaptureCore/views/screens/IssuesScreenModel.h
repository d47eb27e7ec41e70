#pragma once

#include "VelmoraCaptureCore/diagnostics/IssueGroup.h"
#include "VelmoraCaptureCore/diagnostics/SystemSettingsPane.h"
#include "VelmoraCaptureCore/recorder/StrandedRecording.h"
#include "VelmoraCaptureCore/service/RecentEntry.h"

#include <QList>
#include <QObject>
#include <QUrl>

namespace velmora {

/// What the issues screen reads and calls: the stranded audio files and their audit, the problem
/// digest, the recent rows that name visits, and the remedies' actions.
class IssuesScreenModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const QList<StrandedRecording> &stranded() const = 0;
    virtual const QList<IssueGroup> &digest() const = 0;
    virtual const QList<RecentEntry> &recentEntries() const = 0;

    /// Lists the stranded files again.
    virtual void scan() = 0;
    /// Deletes the file after the audit has checked again that it is still stranded, then scans.
    virtual void deleteStranded(const StrandedRecording &item) = 0;
    /// Shows the file selected in the file manager.
    virtual void revealFile(const QUrl &file) = 0;
    virtual void revealRecordingsFolder() = 0;
    virtual void openSettingsPane(SystemSettingsPane pane) = 0;
    /// Whether the desktop has a settings program to open pane with; without one a row says where to go.
    virtual bool canOpenSettingsPane(SystemSettingsPane pane) const = 0;
    /// Starts a delivery sweep now.
    virtual void retryUploads() = 0;

signals:
    void strandedChanged();
    void digestChanged();
    void recentEntriesChanged();
    /// A visit started or ended: files may have joined or left the recordings in use.
    void visitStartedOrEnded();
};

} // namespace velmora
