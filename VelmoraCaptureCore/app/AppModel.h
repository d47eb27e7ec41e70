#pragma once

#include "VelmoraCaptureCore/app/LaunchPreflight.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueTelemetry.h"
#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/service/HeldReason.h"

#include "Platform/Async.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AccountStatus;
class AppUpdater;
class CallCoordinator;
class DeliveryCoordinator;
class DeveloperOverrides;
class IssueLog;
class IssueReporter;
class LoginItemModel;
class RecentFeed;
class Recorder;
class RecordingStore;
class RecordingStoring;
class SessionModel;
class StrandedAudioAudit;

/// The composition root: builds every long-lived service once, runs the launch routine and drives the
/// operations that span services (visits, recovery, the shortcut, quitting). Lives on the GUI thread.
class AppModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> captureFault READ captureFault NOTIFY captureFaultChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(int attentionCount READ attentionCount NOTIFY attentionCountChanged)
    Q_PROPERTY(QList<velmora::LaunchPreflight::Problem> preflightProblems READ preflightProblems NOTIFY
            preflightProblemsChanged)

public:
    /// What differs between the running application and a test of it; the defaults are the application's.
    struct Configuration
    {
        QUrl apiBase; ///< empty: the compiled-in base URL
        QString recordingsFolder; ///< empty: the recordings folder under the user's data folder
        bool startsCrashReporting = true;
        bool watchesCalls = true;
        /// Set: what launch preflight finds, in place of the checks of this build and computer.
        std::optional<QList<LaunchPreflight::Problem>> preflightProblems;
        /// Whether this process is the one running instance; the mixing folder and other leftovers of a
        /// previous run are removed only then. Unset: no other instance is guarded against (tests).
        std::function<bool()> holdsInstanceLock;
        /// Runs once the services exist and before launch; tests use it to shorten waits.
        std::function<void(AppModel &)> beforeLaunch;
    };

    struct Services;

    /// While launch preflight finds the sound server silent or unfit, it is asked again after this long,
    /// twice as long each time up to the longest, each time waiting this long at most for its answer.
    static constexpr std::chrono::milliseconds soundServerRecheckDelay { 1000 };
    static constexpr std::chrono::milliseconds soundServerRecheckLongestDelay { 10000 };
    static constexpr std::chrono::milliseconds soundServerRecheckLimit { 30000 };

    /// The one instance of the running application, built on first use with the configuration given to
    /// configureShared() before then.
    static AppModel &shared();
    static void configureShared(Configuration configuration);
    /// Builds the services and the model and runs the launch routine (the factory behind shared()).
    static std::unique_ptr<AppModel> make(Configuration configuration);
    ~AppModel() override;

    SessionModel &session() const;
    Recorder &recorder() const;
    DeliveryCoordinator &delivery() const;
    RecentFeed &recent() const;
    AccountStatus &account() const;
    DeveloperOverrides &developer() const;
    AppUpdater &updates() const;
    CallCoordinator &calls() const;
    LoginItemModel &loginItem() const;
    IssueLog &issueLog() const;
    StrandedAudioAudit &audit() const;
    const QString &appVersion() const { return m_appVersion; }
    const QList<LaunchPreflight::Problem> &preflightProblems() const { return m_preflightProblems; }
    IssueReporter &issues() const;
    RecordingStoring &store() const;
    const QString &recordingsDirectory() const { return m_recordingsDirectory; }
    bool hasTelemetry() const { return m_telemetry != nullptr; }

    const std::optional<QString> &captureFault() const { return m_captureFault; }
    void setCaptureFault(std::optional<QString> fault);

    bool isPaused() const;
    QList<CaptureIssue> visitFailures() const;
    static HeldReason heldReason(const AccountStatus &account);

    // Visits.
    /// Refused, with the sign-in's text as its fault, while no account is signed in.
    QCoro::Task<> startVisit(CaptureMode mode);
    QCoro::Task<> stopVisit();

    // Interrupted visits.
    void recoverInterruptedVisits();
    QCoro::Task<> remixInterruptedVisit(Recording recording);

    // The global shortcut.
    void startHotkeyListener();
    QCoro::Task<> handleHotkey();
    QCoro::Task<> refuseHotkey(QString body, QString reason);

    // Quitting and the popover's actions.
    std::optional<QString> quitWarning() const;
    int attentionCount() const;
    QCoro::Task<> refreshAccount();
    QCoro::Task<> loadAccount();
    void openRecordingsFolder();

signals:
    void captureFaultChanged();
    void isPausedChanged();
    void attentionCountChanged();
    void preflightProblemsChanged();
    /// The running instance was asked to show itself (a second start of the application).
    void activationRequested();

private:
    AppModel(std::unique_ptr<Services> services, Configuration configuration);
    void launch();
    void wireCallCoordinator();
    void observeDerivedValues();
    void reportPreflightProblems(QList<LaunchPreflight::Problem> problems);
    void reportPreflightIssues(const QList<LaunchPreflight::Problem> &problems);
    /// Takes the problems that are not in revised out of the popover and the issues, and reports those
    /// that are new.
    void revisePreflightProblems(QList<LaunchPreflight::Problem> revised);
    /// While a sound server problem stands, asks the sound server again until it no longer holds.
    static QCoro::Task<> followSoundServer(QPointer<AppModel> model);
    /// The account a visit started now would belong to; none while signed out.
    std::optional<QString> visitOwner() const;

    std::unique_ptr<Services> m_services;
    Configuration m_configuration;
    /// Cancelled with the model, so that its waits end with it.
    CancellationToken m_lifetime;
    QString m_appVersion;
    QList<LaunchPreflight::Problem> m_preflightProblems;
    QString m_recordingsDirectory;
    IssueTelemetry::Handle m_telemetry;
    std::optional<QString> m_captureFault;
    bool m_hotkeyListening = false;

    /// A finished visit's fault text that says the visit will be sent, and what it says once it has been.
    struct FaultUntilDelivered
    {
        QUuid visit;
        QString beforeDelivery;
        QString afterDelivery;
    };
    std::optional<FaultUntilDelivered> m_faultUntilDelivered;
    /// Says of the visit in m_faultUntilDelivered that it was sent, once delivery has confirmed it.
    void noteDelivery();
    /// Follows delivery while m_faultUntilDelivered is set.
    QMetaObject::Connection m_deliveryWatch;
};

Q_DECLARE_LOGGING_CATEGORY(lcAppModel)

} // namespace velmora
