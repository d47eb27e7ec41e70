/*
 * Declares the popover model backed by the application model. It implements the PopoverModel
 * getters and actions by delegating to AppModel and its parts, holds a sign-in flow built on the
 * app's session, and caches the screen models it creates on first request. Only a reference to the
 * application model is kept, so that model must outlive this object.
 */
#pragma once

#include "VelmoraCaptureCore/views/popover/PopoverModel.h"
#include "VelmoraCaptureCore/views/popover/SessionSignIn.h"

#include <functional>

namespace velmora {

/// The popover's face of the application model. The model outlives it.
class AppPopoverModel final : public PopoverModel
{
public:
    explicit AppPopoverModel(AppModel &model, QObject *parent = nullptr);

    bool isSignedIn() const override;
    bool isSessionRestored() const override;
    const Recorder::State &recorderState() const override;
    const Recorder::Levels &levels() const override;
    bool isPaused() const override;
    std::optional<QString> captureFault() const override;
    QList<CaptureIssue> visitFailures() const override;
    QList<LaunchPreflight::Problem> preflightProblems() const override;
    std::optional<API::SubscriptionSummary> effectiveSummary() const override;
    bool isSuperuser() const override;
    bool isPlanSimulated() const override;
    bool hasPendingRecordings() const override;
    int attentionCount() const override;
    bool isUpdateWaiting() const override;
    std::optional<QString> quitWarning() const override;
    QString appVersion() const override;
    // Gives out the stored reference as a non-const pointer, even from a const method.
    AppModel *appModel() const override { return &m_model; }

    bool isStarting() const override;
    DeliveryCoordinator::Status deliveryStatus() const override;
    std::optional<CallPromptCardState::Prompt> callPrompt() const override;
    std::optional<QString> accountName() const override;
    SignInSession &signInSession() override { return m_signIn; }
    void startCapture(CaptureMode mode) override;
    void stopCapture() override;
    void pauseCapture() override;
    void resumeCapture() override;
    void retryDelivery() override;
    void declineCallPrompt() override;
    void signOut() override;

    void refreshLevels() override;
    void scanStrandedAudio() override;
    void refreshAccount() override;
    RecentScreenModel *recentScreenModel() override;
    IssuesScreenModel *issuesScreenModel() override;
    SettingsModel *settingsModel() override;
    void presentFirstRun() override
    {
        // Does nothing until setPresentFirstRun has handed over a callback.
        if (m_presentFirstRun)
            m_presentFirstRun();
    }
    /// Opens the setup window; the scene hands it over once the window exists.
    void setPresentFirstRun(std::function<void()> present) { m_presentFirstRun = std::move(present); }

private:
    AppModel &m_model;
    // Built on the application model's session at construction and handed out through
    // signInSession.
    SessionSignIn m_signIn;
    // Each screen model stays null until its getter first creates it, and is then owned through Qt
    // parenting.
    RecentScreenModel *m_recentScreen = nullptr;
    IssuesScreenModel *m_issuesScreen = nullptr;
    SettingsModel *m_settings = nullptr;
    std::function<void()> m_presentFirstRun;
};

} // namespace velmora
