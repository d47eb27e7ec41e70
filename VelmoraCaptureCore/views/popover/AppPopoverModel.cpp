/*
 * Adapts the application model to the popover's PopoverModel interface. The constructor folds each
 * relevant change signal of the application model and its parts into the single changed signal, so
 * views re-read the getters on any change; activation requests and meter levels pass through on
 * their own signals. Getters and actions delegate to the application model's parts each time,
 * without caching values. The recent, issues and settings screen models are created on first
 * request, parented to this object, and reused afterwards.
 */
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/AppUpdater.h"
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/app/LoginItemModel.h"
#include "VelmoraCaptureCore/app/SystemSettingsLinks.h"
#include "VelmoraCaptureCore/calls/CallCoordinator.h"
#include "VelmoraCaptureCore/diagnostics/IssueLog.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/SessionModel.h"
#include "VelmoraCaptureCore/views/screens/AppIssuesScreenModel.h"
#include "VelmoraCaptureCore/views/screens/AppSettingsModel.h"
#include "VelmoraCaptureCore/views/screens/FeedRecentScreenModel.h"

namespace velmora {

AppPopoverModel::AppPopoverModel(AppModel &model, QObject *parent)
    : PopoverModel(parent)
    , m_model(model)
    , m_signIn(model.session())
{
    // One lambda serves every connection below, because the popover re-reads everything on each
    // change instead of tracking which part moved.
    auto forward = [this] { emit changed(); };
    connect(&model, &AppModel::captureFaultChanged, this, forward);
    connect(&model, &AppModel::isPausedChanged, this, forward);
    connect(&model, &AppModel::attentionCountChanged, this, forward);
    connect(&model, &AppModel::preflightProblemsChanged, this, forward);
    // Activation requests are forwarded as PopoverModel's own activationRequested signal, not
    // folded into changed.
    connect(&model, &AppModel::activationRequested, this, &PopoverModel::activationRequested);
    connect(&model.session(), &SessionModel::isSignedInChanged, this, forward);
    connect(&model.session(), &SessionModel::isRestoredChanged, this, forward);
    connect(&model.recorder(), &Recorder::stateChanged, this, forward);
    // Meter levels go to levelsChanged, not changed, so a level update stays separate from the
    // general change signal.
    connect(&model.recorder(), &Recorder::levelsChanged, this, &PopoverModel::levelsChanged);
    connect(&model.delivery(), &DeliveryCoordinator::pendingChanged, this, forward);
    connect(&model.account(), &AccountStatus::effectiveSummaryChanged, this, forward);
    connect(&model.account(), &AccountStatus::isSuperuserChanged, this, forward);
    connect(&model.developer(), &DeveloperOverrides::subscriptionChanged, this, forward);
    connect(&model.updates(), &AppUpdater::isInstallPostponedChanged, this, forward);
    // Visit failures are read from the issue log.
    connect(&model.issueLog(), &IssueLog::entriesChanged, this, forward);
    connect(&model.audit(), &StrandedAudioAudit::strandedChanged, this, forward);
    connect(&model.recorder(), &Recorder::isStartingChanged, this, forward);
    connect(&model.delivery(), &DeliveryCoordinator::statusChanged, this, forward);
    connect(&model.session(), &SessionModel::accountNameChanged, this, forward);
    // The quit warning speaks of a sign-out not saved yet.
    connect(&model.session(), &SessionModel::isSignOutAtRiskChanged, this, forward);
    connect(&model.calls(), &CallCoordinator::promptChanged, this, forward);
}

bool AppPopoverModel::isSignedIn() const
{
    return m_model.session().isSignedIn();
}

bool AppPopoverModel::isSessionRestored() const
{
    return m_model.session().isRestored();
}

const Recorder::State &AppPopoverModel::recorderState() const
{
    // Returns a reference into the recorder, valid for as long as the recorder lives.
    return m_model.recorder().state();
}

const Recorder::Levels &AppPopoverModel::levels() const
{
    return m_model.recorder().levels();
}

bool AppPopoverModel::isPaused() const
{
    return m_model.isPaused();
}

std::optional<QString> AppPopoverModel::captureFault() const
{
    return m_model.captureFault();
}

QList<CaptureIssue> AppPopoverModel::visitFailures() const
{
    return m_model.visitFailures();
}

QList<LaunchPreflight::Problem> AppPopoverModel::preflightProblems() const
{
    return m_model.preflightProblems();
}

std::optional<API::SubscriptionSummary> AppPopoverModel::effectiveSummary() const
{
    return m_model.account().effectiveSummary();
}

bool AppPopoverModel::isSuperuser() const
{
    return m_model.account().isSuperuser();
}

bool AppPopoverModel::isPlanSimulated() const
{
    // True whenever a developer subscription override is set, whatever it holds; this reads the
    // overrides through the account status, while the change signal above comes from
    // model.developer().
    return m_model.account().overrides().subscription().has_value();
}

bool AppPopoverModel::hasPendingRecordings() const
{
    // True as soon as the delivery coordinator's pending list holds at least one entry.
    return !m_model.delivery().pending().isEmpty();
}

int AppPopoverModel::attentionCount() const
{
    return m_model.attentionCount();
}

bool AppPopoverModel::isUpdateWaiting() const
{
    return m_model.updates().isInstallPostponed();
}

std::optional<QString> AppPopoverModel::quitWarning() const
{
    return m_model.quitWarning();
}

QString AppPopoverModel::appVersion() const
{
    return m_model.appVersion();
}

void AppPopoverModel::refreshLevels()
{
    m_model.recorder().refreshLevels();
}

void AppPopoverModel::scanStrandedAudio()
{
    m_model.audit().scan();
}

void AppPopoverModel::refreshAccount()
{
    m_model.refreshAccount(); // runs to completion on its own
}

void AppPopoverModel::startCapture(CaptureMode mode)
{
    m_model.startVisit(mode);
}

void AppPopoverModel::stopCapture()
{
    m_model.stopVisit();
}

bool AppPopoverModel::isStarting() const
{
    return m_model.recorder().isStarting();
}

DeliveryCoordinator::Status AppPopoverModel::deliveryStatus() const
{
    // The popover always shows the coordinator's signed-in variant of the delivery status.
    return m_model.delivery().statusForSignedIn();
}

std::optional<CallPromptCardState::Prompt> AppPopoverModel::callPrompt() const
{
    const auto &prompt = m_model.calls().prompt();
    // No prompt from the coordinator means no card; otherwise only the facts the card needs are
    // copied out.
    if (!prompt)
        return std::nullopt;
    return CallPromptCardState::prompt(*prompt);
}

std::optional<QString> AppPopoverModel::accountName() const
{
    return m_model.session().accountName();
}

void AppPopoverModel::pauseCapture()
{
    m_model.recorder().pause();
}

void AppPopoverModel::resumeCapture()
{
    m_model.recorder().resume();
}

void AppPopoverModel::retryDelivery()
{
    // A retry runs the coordinator's sweep over the pending deliveries.
    m_model.delivery().sweep();
}

void AppPopoverModel::declineCallPrompt()
{
    // The coordinator ignores an answer to a prompt it no longer shows, so a second press does nothing.
    if (const auto prompt = m_model.calls().prompt())
        m_model.calls().respond(*prompt, CallPromptNotifying::Response::declined, false);
}

void AppPopoverModel::signOut()
{
    m_model.session().signOut();
}

RecentScreenModel *AppPopoverModel::recentScreenModel()
{
    // Created on first request and owned through Qt parenting; later calls return the same
    // instance.
    if (!m_recentScreen)
        m_recentScreen = new FeedRecentScreenModel(m_model.recent(), m_model.delivery(), this);
    return m_recentScreen;
}

IssuesScreenModel *AppPopoverModel::issuesScreenModel()
{
    if (!m_issuesScreen) {
        // The first brace list hands over the model's parts, the recorder by pointer. The second
        // gives the actions: opening the recordings folder, opening a system settings pane, an
        // empty third entry, and the check for whether a pane can be opened.
        m_issuesScreen = new AppIssuesScreenModel(
            { m_model.audit(), m_model.issueLog(), m_model.recent(), m_model.delivery(), &m_model.recorder() },
            { [model = &m_model] { model->openRecordingsFolder(); },
                [](SystemSettingsPane pane) { SystemSettingsLinks::open(pane); }, {}, &SystemSettingsLinks::canOpen },
            this);
    }
    return m_issuesScreen;
}

SettingsModel *AppPopoverModel::settingsModel()
{
    // Built once; later calls return the cached model and connect no signals a second time.
    if (m_settings)
        return m_settings;
    // The seam lambdas capture these references. They stay valid because the application model
    // outlives this object.
    LoginItemModel &loginItem = m_model.loginItem();
    CallCoordinator &calls = m_model.calls();
    AppUpdater &updates = m_model.updates();
    AppSettingsModel::Seams seams;
    // Each login-item seam forwards one getter or action to the login item model, filled in the
    // declaration order of the seam struct.
    seams.loginItem
        = { [&loginItem] { return loginItem.launchesAtLogin(); }, [&loginItem] { return loginItem.needsApproval(); },
              [&loginItem] { return loginItem.error(); }, [&loginItem] { loginItem.clearError(); },
              [&loginItem] { loginItem.refresh(); }, [&loginItem](bool enabled) { loginItem.setEnabled(enabled); } };
    seams.notifications
        = { [&calls] { return calls.notificationsDenied(); }, [&calls] { return calls.notificationsAreTransient(); },
              [calls = QPointer<CallCoordinator>(&calls)] {
                  // Not tied to the screen: the flags follow through their change signals.
                  [](QPointer<CallCoordinator> coordinator) -> QCoro::Task<> {
                      if (coordinator)
                          co_await coordinator->refreshNotificationStatus();
                  }(calls);
              } };
    // The update seams are set only when the updater has a controller; otherwise they keep their
    // default values.
    if (updates.controller()) {
        seams.updates
            = { [&updates] { updates.checkForUpdates(); }, [&updates] { return updates.canCheckForUpdates(); } };
    }
    // An empty display text means there is no shortcut to show, so it maps to nullopt.
    seams.shortcut.text = []() -> std::optional<QString> {
        const QString text = KeyboardShortcuts::shared().displayText(KeyboardShortcuts::toggleVisit);
        return text.isEmpty() ? std::nullopt : std::optional(text);
    };
    seams.shortcut.isRegistered
        = [] { return KeyboardShortcuts::shared().isRegistered(KeyboardShortcuts::toggleVisit); };
    // Pane opening goes straight to SystemSettingsLinks, as in the issues screen's actions.
    seams.openSettingsPane = [](SystemSettingsPane pane) { SystemSettingsLinks::open(pane); };
    seams.canOpenSettingsPane = &SystemSettingsLinks::canOpen;
    seams.openRecordingsFolder = [model = &m_model] { model->openRecordingsFolder(); };
    auto *settings = new AppSettingsModel(
        m_model.recorder(), m_model.account(), m_model.recordingsDirectory(), std::move(seams), this);
    // The settings model learns of these outside changes only through notifyChanged. Each
    // connection uses settings as its context, so it is dropped when the settings model is
    // destroyed.
    const auto notify = [settings] { settings->notifyChanged(); };
    connect(&KeyboardShortcuts::shared(), &KeyboardShortcuts::shortcutChanged, settings, notify);
    connect(&loginItem, &LoginItemModel::launchesAtLoginChanged, settings, notify);
    connect(&loginItem, &LoginItemModel::needsApprovalChanged, settings, notify);
    connect(&loginItem, &LoginItemModel::errorChanged, settings, notify);
    connect(&calls, &CallCoordinator::notificationsDeniedChanged, settings, notify);
    connect(&calls, &CallCoordinator::notificationsAreTransientChanged, settings, notify);
    connect(&updates, &AppUpdater::canCheckForUpdatesChanged, settings, notify);
    // The pointer is cached only after every connection exists.
    m_settings = settings;
    return m_settings;
}

} // namespace velmora
