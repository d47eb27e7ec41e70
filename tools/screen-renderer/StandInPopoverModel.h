/*
 * Gives the popover views a PopoverModel whose every answer is read from one Values struct. Values
 * can be replaced only as a whole through set, or for levels through setLevels, and both emit the
 * signals the views follow. A common pattern is to copy values(), change fields, then call set.
 * Each action the views can ask for only bumps a public counter or, for starting a capture,
 * records the mode, so a caller can check what was requested. The sign-in session is a public
 * member returned by signInSession.
 */
#pragma once

#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "tools/screen-renderer/StandInSignInSession.h"

namespace velmora {

/// The popover's face over values a test or the screen renderer sets, counting the operations it is
/// asked for. Levels move on each refresh while levelsMove is set, as a live capture's would.
class StandInPopoverModel : public PopoverModel
{
    Q_OBJECT

public:
    // With the defaults it is signed out, with no session restored, an empty recorder state, zero
    // attention and no optional values.
    struct Values
    {
        bool signedIn = false;
        bool sessionRestored = false;
        Recorder::State recorder;
        Recorder::Levels levels;
        std::optional<QString> captureFault;
        QList<CaptureIssue> visitFailures;
        QList<LaunchPreflight::Problem> preflightProblems;
        std::optional<API::SubscriptionSummary> summary;
        bool superuser = false;
        bool planSimulated = false;
        bool pending = false;
        int attentionCount = 0;
        bool updateWaiting = false;
        std::optional<QString> quitWarning;
        // The version reported by appVersion unless a caller replaces it.
        QString version = QStringLiteral("0.1.0 (1)");
        bool starting = false;
        DeliveryCoordinator::Status delivery;
        std::optional<CallPromptCardState::Prompt> callPrompt;
        std::optional<QString> accountName;
    };

    explicit StandInPopoverModel(QObject *parent = nullptr);

    // Returns a reference that is valid until the next set.
    const Values &values() const { return m_values; }
    /// Replaces the values and tells the views.
    void set(Values values);
    // Emits levelsChanged only when the levels differ; unlike set, it does not emit changed.
    void setLevels(Recorder::Levels levels);

    /// A visit capturing since secondsAgo before now, paused at now when asked.
    static Recorder::State capturing(double secondsAgo, bool paused = false, Date now = Date::now());
    static Recorder::State mixing(double secondsAgo);
    static CaptureIssue issue(CaptureIssue::Severity severity, const QString &message);
    static API::SubscriptionSummary plan(double hoursUsed, double hoursLimit);

    bool isSignedIn() const override { return m_values.signedIn; }
    bool isSessionRestored() const override { return m_values.sessionRestored; }
    const Recorder::State &recorderState() const override { return m_values.recorder; }
    const Recorder::Levels &levels() const override { return m_values.levels; }
    bool isPaused() const override;
    std::optional<QString> captureFault() const override { return m_values.captureFault; }
    QList<CaptureIssue> visitFailures() const override { return m_values.visitFailures; }
    QList<LaunchPreflight::Problem> preflightProblems() const override { return m_values.preflightProblems; }
    std::optional<API::SubscriptionSummary> effectiveSummary() const override { return m_values.summary; }
    bool isSuperuser() const override { return m_values.superuser; }
    bool isPlanSimulated() const override { return m_values.planSimulated; }
    bool hasPendingRecordings() const override { return m_values.pending; }
    int attentionCount() const override { return m_values.attentionCount; }
    bool isUpdateWaiting() const override { return m_values.updateWaiting; }
    std::optional<QString> quitWarning() const override { return m_values.quitWarning; }
    QString appVersion() const override { return m_values.version; }
    bool isStarting() const override { return m_values.starting; }
    DeliveryCoordinator::Status deliveryStatus() const override { return m_values.delivery; }
    std::optional<CallPromptCardState::Prompt> callPrompt() const override { return m_values.callPrompt; }
    std::optional<QString> accountName() const override { return m_values.accountName; }
    // Returns the public signIn member, so callers can drive the session directly.
    SignInSession &signInSession() override { return signIn; }
    StandInSignInSession signIn;

    void refreshLevels() override;
    void scanStrandedAudio() override { ++scans; }
    void refreshAccount() override { ++accountRefreshes; }
    void startCapture(CaptureMode mode) override { started.append(mode); }
    void stopCapture() override { ++stops; }
    void pauseCapture() override { ++pauses; }
    void resumeCapture() override { ++resumes; }
    void retryDelivery() override { ++retries; }
    void declineCallPrompt() override { ++declines; }
    void signOut() override { ++signOuts; }

    // Off by default, so refreshLevels only counts and the levels stay as set.
    bool levelsMove = false;
    // Counts every refreshLevels call, including those made while levelsMove is off; it also
    // drives the phase of the animated levels.
    int levelRefreshes = 0;
    int scans = 0;
    int accountRefreshes = 0;
    // Records one entry per startCapture call, in call order, with its mode.
    QList<CaptureMode> started;
    int stops = 0;
    int pauses = 0;
    int resumes = 0;
    int retries = 0;
    int declines = 0;
    int signOuts = 0;

private:
    // Read by every override; changed only through set and setLevels.
    Values m_values;
};

} // namespace velmora
