#pragma once

#include "VelmoraCaptureCore/views/screens/IssuesScreenModel.h"
#include "VelmoraCaptureCore/views/screens/RecentScreenModel.h"
#include "VelmoraCaptureCore/views/screens/SettingsModel.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QList>
#include <QUrl>

namespace velmora {

/// The recent screen's face over values a test or the screen renderer sets, counting what it is asked.
class StandInRecentScreenModel final : public RecentScreenModel
{
    Q_OBJECT

public:
    using RecentScreenModel::RecentScreenModel;

    void setState(RecentFeed::State state);
    void setEntries(QList<RecentEntry> entries);
    // Emits delivered() only when a caller asks, so a scene or test chooses the moment the screen
    // hears of new data.
    void deliver() { emit delivered(); }

    const RecentFeed::State &state() const override { return m_state; }
    const QList<RecentEntry> &entries() const override { return m_entries; }
    QCoro::Task<> refresh() override;
    QCoro::Task<> remove(RecentEntry entry) override;
    // Records the URL instead of opening it, so a test can check what the screen tried to open.
    void openURL(const QUrl &url) override { opened.append(url); }

    // Public tallies a test reads back after driving the screen; opened gains one entry for each
    // openURL call.
    int refreshes = 0;
    QList<RecentEntry> removed;
    QList<QUrl> opened;

private:
    RecentFeed::State m_state;
    QList<RecentEntry> m_entries;
};

/// The issues screen's face over values a test or the screen renderer sets, counting what it is asked.
class StandInIssuesScreenModel final : public IssuesScreenModel
{
    Q_OBJECT

public:
    using IssuesScreenModel::IssuesScreenModel;

    void setStranded(QList<StrandedRecording> stranded);
    void setDigest(QList<IssueGroup> digest);
    void setRecentEntries(QList<RecentEntry> entries);
    // Emits visitStartedOrEnded() on demand, so a test decides when the screen sees that boundary.
    void visitBoundary() { emit visitStartedOrEnded(); }

    const QList<StrandedRecording> &stranded() const override { return m_stranded; }
    const QList<IssueGroup> &digest() const override { return m_digest; }
    const QList<RecentEntry> &recentEntries() const override { return m_entries; }
    // Each action here is only recorded in a public tally or list below; nothing is scanned,
    // deleted, revealed or opened.
    void scan() override { ++scans; }
    void deleteStranded(const StrandedRecording &item) override { deleted.append(item); }
    void revealFile(const QUrl &file) override { revealed.append(file); }
    void revealRecordingsFolder() override { ++folderOpenings; }
    void openSettingsPane(SystemSettingsPane pane) override { panes.append(pane); }
    // Ignores which pane is asked for: one flag answers for every pane, so a scene can show either
    // all panes available or none.
    bool canOpenSettingsPane(SystemSettingsPane) const override { return settingsProgram; }
    void retryUploads() override { ++retries; }

    int scans = 0;
    QList<StrandedRecording> deleted;
    QList<QUrl> revealed;
    int folderOpenings = 0;
    QList<SystemSettingsPane> panes;
    int retries = 0;
    /// Whether the desktop has a settings program for every pane.
    bool settingsProgram = true;

private:
    QList<StrandedRecording> m_stranded;
    QList<IssueGroup> m_digest;
    QList<RecentEntry> m_entries;
};

/// The settings screen's face over values a test or the screen renderer sets, counting what it is asked.
/// A login-item change is refused when refuseLoginItem is set, as the system would.
class StandInSettingsModel final : public SettingsModel
{
    Q_OBJECT

public:
    // Every value the settings screen reads, kept together so a scene states them in one literal
    // and set() replaces them as a whole.
    struct Values
    {
        bool launchesAtLogin = false;
        bool needsApproval = false;
        // An empty optional means no login-item error; shortcut below works the same way for the
        // shortcut text.
        std::optional<QString> loginItemError;
        bool notificationsDenied = false;
        bool notificationsAreTransient = false;
        bool hasController = false;
        bool canCheck = true;
        bool visitInProgress = false;
        std::optional<QString> shortcut;
        bool shortcutRegistered = true;
        bool superuser = false;
        /// Whether the desktop has a settings program for every pane.
        bool settingsProgram = true;
    };

    using SettingsModel::SettingsModel;

    const Values &values() const { return m_values; }
    void set(Values values);

    // Each getter returns the matching field of m_values unchanged; the void actions only bump a
    // counter or append to a list below.
    bool launchesAtLogin() const override { return m_values.launchesAtLogin; }
    bool loginItemNeedsApproval() const override { return m_values.needsApproval; }
    std::optional<QString> loginItemError() const override { return m_values.loginItemError; }
    void clearLoginItemError() override;
    void refreshLoginItem() override { ++loginItemRefreshes; }
    void setLaunchesAtLogin(bool enabled) override;
    bool notificationsDenied() const override { return m_values.notificationsDenied; }
    bool notificationsAreTransient() const override { return m_values.notificationsAreTransient; }
    void refreshNotificationStatus() override { ++notificationRefreshes; }
    bool hasUpdateController() const override { return m_values.hasController; }
    bool canCheckForUpdates() const override { return m_values.canCheck; }
    void checkForUpdates() override { ++updateChecks; }
    bool isVisitInProgress() const override { return m_values.visitInProgress; }
    std::optional<QString> shortcutText() const override { return m_values.shortcut; }
    bool isShortcutRegistered() const override { return m_values.shortcutRegistered; }
    bool isSuperuser() const override { return m_values.superuser; }
    void openSettingsPane(SystemSettingsPane pane) override { panes.append(pane); }
    // Answers from settingsProgram inside Values rather than from a public field, so this flag
    // changes only through set().
    bool canOpenSettingsPane(SystemSettingsPane) const override { return m_values.settingsProgram; }
    void openURL(const QUrl &url) override { opened.append(url); }
    void revealRecordingsFolder() override { ++folderOpenings; }

    bool refuseLoginItem = false;
    int folderOpenings = 0;
    int loginItemRefreshes = 0;
    int notificationRefreshes = 0;
    int updateChecks = 0;
    QList<bool> loginItemChanges;
    QList<SystemSettingsPane> panes;
    QList<QUrl> opened;

private:
    Values m_values;
};

/// The popover's stand-in face with the three screens' stand-ins behind it.
class StandInScreensPopoverModel final : public StandInPopoverModel
{
    Q_OBJECT

public:
    using StandInPopoverModel::StandInPopoverModel;

    // Each accessor returns the address of a member, so the pointers stay valid only while this
    // popover model lives.
    RecentScreenModel *recentScreenModel() override { return &recent; }
    IssuesScreenModel *issuesScreenModel() override { return &issues; }
    SettingsModel *settingsModel() override { return &settings; }
    void presentFirstRun() override { ++firstRunShown; }

    // A caller sets these directly before drawing; they are the very objects the screens reach
    // through the accessors above.
    StandInRecentScreenModel recent;
    StandInIssuesScreenModel issues;
    StandInSettingsModel settings;
    int firstRunShown = 0;
};

} // namespace velmora
