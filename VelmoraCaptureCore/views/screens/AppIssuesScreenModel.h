#pragma once

#include "VelmoraCaptureCore/views/screens/IssuesScreenModel.h"

#include <functional>

namespace velmora {

class DeliveryCoordinator;
class IssueLog;
class Recorder;
class RecentFeed;
class StrandedAudioAudit;

/// The issues screen's face of the application's audit, issue log, feed, delivery and recorder, which
/// outlive it. The two desktop actions come from the builder.
class AppIssuesScreenModel final : public IssuesScreenModel
{
    Q_OBJECT

public:
    struct Services
    {
        StrandedAudioAudit &audit;
        IssueLog &issueLog;
        RecentFeed &feed;
        DeliveryCoordinator &delivery;
        /// Whose visits starting and ending call for a rescan; none: no such rescans.
        Recorder *recorder = nullptr;
    };
    struct Actions
    {
        std::function<void()> revealRecordingsFolder;
        std::function<void(SystemSettingsPane)> openSettingsPane;
        /// Empty: FileReveal on the session bus.
        std::function<void(const QUrl &)> revealFile;
        /// Empty: no pane can be opened.
        std::function<bool(SystemSettingsPane)> canOpenSettingsPane;
    };

    AppIssuesScreenModel(Services services, Actions actions, QObject *parent = nullptr);

    const QList<StrandedRecording> &stranded() const override;
    const QList<IssueGroup> &digest() const override;
    const QList<RecentEntry> &recentEntries() const override;
    void scan() override;
    void deleteStranded(const StrandedRecording &item) override;
    void revealFile(const QUrl &file) override;
    void revealRecordingsFolder() override;
    void openSettingsPane(SystemSettingsPane pane) override;
    bool canOpenSettingsPane(SystemSettingsPane pane) const override;
    void retryUploads() override;

private:
    Services m_services;
    Actions m_actions;
};

} // namespace velmora
