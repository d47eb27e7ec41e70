#pragma once

#include "VelmoraCaptureCore/app/LaunchPreflight.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/views/popover/CallPromptCardState.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

class AppModel;
class SignInSession;
class IssuesScreenModel;
class RecentScreenModel;
class SettingsModel;

/// What the popover and the tray icon read of the application, and the operations they call: the
/// application model's values seen through one narrow face, so that the views can be drawn and tested
/// over stand-in values. Implementations hold no state of their own; they answer from the models.
class PopoverModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isSignedIn() const = 0;
    /// The stored sign-in has been looked at.
    virtual bool isSessionRestored() const = 0;
    virtual const Recorder::State &recorderState() const = 0;
    virtual const Recorder::Levels &levels() const = 0;
    virtual bool isPaused() const = 0;
    virtual std::optional<QString> captureFault() const = 0;
    virtual QList<CaptureIssue> visitFailures() const = 0;
    virtual QList<LaunchPreflight::Problem> preflightProblems() const = 0;
    virtual std::optional<API::SubscriptionSummary> effectiveSummary() const = 0;
    virtual bool isSuperuser() const = 0;
    /// A superuser chose a simulated plan.
    virtual bool isPlanSimulated() const = 0;
    /// Recordings still held on this computer for delivery.
    virtual bool hasPendingRecordings() const = 0;
    virtual int attentionCount() const = 0;
    /// A downloaded update waits for the running visit to end.
    virtual bool isUpdateWaiting() const = 0;
    virtual std::optional<QString> quitWarning() const = 0;
    virtual QString appVersion() const = 0;
    /// The application model behind this face, for screens that need its services; none for stand-ins.
    virtual AppModel *appModel() const { return nullptr; }

    // The recorder card with its delivery line and call prompt, the sign-in form and the account screen.
    virtual bool isStarting() const = 0;
    virtual DeliveryCoordinator::Status deliveryStatus() const = 0;
    /// The call prompt offered now, or none.
    virtual std::optional<CallPromptCardState::Prompt> callPrompt() const = 0;
    /// The signed-in e-mail address or user name.
    virtual std::optional<QString> accountName() const = 0;
    virtual SignInSession &signInSession() = 0;
    virtual void startCapture(CaptureMode mode) = 0;
    virtual void stopCapture() = 0;
    virtual void pauseCapture() = 0;
    virtual void resumeCapture() = 0;
    /// Starts a delivery sweep; its effects arrive through changed().
    virtual void retryDelivery() = 0;
    /// Answers the offered call prompt as declined.
    virtual void declineCallPrompt() = 0;
    virtual void signOut() = 0;

    virtual void refreshLevels() = 0;
    virtual void scanStrandedAudio() = 0;
    /// Starts the account refresh; its effects arrive through changed().
    virtual void refreshAccount() = 0;

    /// The faces of the secondary screens, each living as long as this model; none leaves the route
    /// with a placeholder.
    virtual RecentScreenModel *recentScreenModel() { return nullptr; }
    virtual IssuesScreenModel *issuesScreenModel() { return nullptr; }
    virtual SettingsModel *settingsModel() { return nullptr; }
    /// Opens the setup window (where the shortcut is recorded and permissions checked).
    virtual void presentFirstRun() { }

signals:
    /// Any value above but the levels may have changed.
    void changed();
    void levelsChanged();
    /// The application was asked to show itself (a second start).
    void activationRequested();
};

} // namespace velmora
