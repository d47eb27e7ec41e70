#pragma once

#include "Platform/Async.h"
#include "Platform/Channel.h"
#include "Platform/ProcessAudioState.h"
#include "VelmoraCaptureCore/calls/CallDetector.h"
#include "VelmoraCaptureCore/calls/CallPrompt.h"
#include "VelmoraCaptureCore/calls/CallPromptNotifying.h"
#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"
#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class CallPromptBanner;
class ProcessAudioMonitoring;

/// Turns process-audio snapshots into at most one call prompt at a time: a start prompt when a known
/// video-call application starts recording and playing while a signed-in user is idle, and a stop prompt
/// stopPromptDelay after that call ends while a visit records. It keeps the prompt the popover shows,
/// hands every new prompt to the banner, and takes the answers from the popover and the notifications.
/// Answers only ever lead to the start or stop hooks the application model wires in. GUI thread only,
/// except yieldSnapshot().
class CallCoordinator final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged)
    Q_PROPERTY(bool notificationsAreTransient READ notificationsAreTransient NOTIFY notificationsAreTransientChanged)

public:
    enum class WithholdReason { signedOut, detached, recording, mixing };
    static QString toString(WithholdReason reason);

    /// The recorder's state as the coordinator reads it; nothing while no recorder is attached.
    using RecorderState = std::function<std::optional<Recorder::State>()>;
    using Hook = std::function<QCoro::Task<void>()>;
    using Clock = std::function<QDateTime()>;
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::nanoseconds, CancellationToken)>;

    /// banner: owned by the application model beside the coordinator and outliving it. clock: the wall
    /// clock of the detector's windows; sleep: the wait of the stop-prompt delay (the continuous clock).
    explicit CallCoordinator(CallPromptBanner &banner,
        std::chrono::milliseconds stopPromptDelay = std::chrono::seconds(5), Clock clock = {}, Sleep sleep = {},
        QObject *parent = nullptr);
    ~CallCoordinator() override;

    // The launch wiring.
    void setRecorder(Recorder *recorder);
    /// For a stand-in recorder.
    void setRecorderState(RecorderState state) { m_recorderState = std::move(state); }
    void setIsSignedIn(std::function<bool()> isSignedIn) { m_isSignedIn = std::move(isSignedIn); }
    void setStartVisit(Hook startVisit) { m_startVisit = std::move(startVisit); }
    void setEndRecording(Hook endRecording) { m_endRecording = std::move(endRecording); }

    /// Stops the monitor held before, then starts monitor feeding this coordinator.
    void startMonitoring(std::shared_ptr<ProcessAudioMonitoring> monitor);
    /// Puts a snapshot into the coordinator's stream; any thread.
    void yieldSnapshot(std::vector<ProcessAudioState> states);
    void handleSnapshot(const std::vector<ProcessAudioState> &states);

    // Answers and hooks.
    QCoro::Task<void> respond(CallPrompt prompt, CallPromptNotifying::Response response, bool viaNotification);
    void handleNotificationResponse(CallPrompt::Kind kind, CallPromptNotifying::Response response);
    void captureStarted();
    void captureStopped();
    void reevaluate();
    void reset();
    QCoro::Task<void> refreshNotificationStatus();
    QCoro::Task<bool> requestNotificationPermission();

    // Observed state.
    const std::optional<CallPrompt> &prompt() const { return m_prompt; }
    bool notificationsDenied() const { return m_notificationsDenied; }
    bool notificationsAreTransient() const { return m_notificationsAreTransient; }
    SetupStatus notificationAuthorization() const { return m_notificationAuthorization; }
    bool stopPromptDeclined() const { return m_stopPromptDeclined; }
    const std::optional<ConferencingApp> &pendingStopApp() const { return m_pendingStopApp; }
    bool hasPendingStop() const { return m_pendingStop.has_value(); }
    const CallDetector &detector() const { return m_detector; }
    CallPromptBanner &banner() const { return m_banner; }
    std::chrono::milliseconds stopPromptDelay() const { return m_stopPromptDelay; }

    std::optional<WithholdReason> withholdReason() const;
    std::optional<CaptureMode> activeCaptureMode() const;

signals:
    void promptChanged();
    void notificationsDeniedChanged();
    void notificationsAreTransientChanged();
    void notificationAuthorizationChanged();
    void detectorChanged();
    void stopPromptDeclinedChanged();
    void pendingStopAppChanged();

private:
    using Feed = Channel<std::vector<ProcessAudioState>>;
    static QCoro::Task<void> consumeSnapshots(
        QPointer<CallCoordinator> self, Feed::Receiver stream, CancellationToken token);
    QCoro::Task<void> runPendingStop(ConferencingApp app, CancellationToken token);

    void callStarted(const ConferencingApp &app, bool suppressed);
    void callEnded(const ConferencingApp &app);
    void stopPromptDue(const ConferencingApp &app);
    void showPrompt(CallPrompt::Kind kind, const ConferencingApp &app, bool isPaused);
    void clearPrompt(CallPrompt::Kind kind);
    void acceptByCapture(const CallPrompt &prompt);
    void cancelPendingStop();

    void setPrompt(std::optional<CallPrompt> prompt);
    void setStopPromptDeclined(bool declined);
    void setPendingStopApp(std::optional<ConferencingApp> app);
    std::optional<Recorder::State> recorderState() const;

    const std::chrono::milliseconds m_stopPromptDelay;
    Clock m_clock;
    Sleep m_sleep;
    std::optional<CallPrompt> m_prompt;
    bool m_notificationsDenied = false;
    bool m_notificationsAreTransient = false;
    CallPromptBanner &m_banner;
    CallDetector m_detector;
    std::shared_ptr<ProcessAudioMonitoring> m_monitor;
    std::optional<Feed::Sender> m_snapshotFeed;
    std::optional<CancellationToken> m_snapshots;
    std::optional<CancellationToken> m_pendingStop;
    std::optional<ConferencingApp> m_pendingStopApp;
    RecorderState m_recorderState;
    std::function<bool()> m_isSignedIn;
    Hook m_startVisit;
    Hook m_endRecording;
    bool m_stopPromptDeclined = false;
    SetupStatus m_notificationAuthorization = SetupStatus::pending;
};

} // namespace velmora
