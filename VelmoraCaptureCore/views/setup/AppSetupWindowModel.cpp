/*
 * Adapts the application model to the interface the setup window uses. The constructor forwards
 * the session, recorder, shortcut and login-item signals as a single changed signal, and passes
 * preflight changes on separately. makeSetupModel builds a FirstRunModel whose permission checks,
 * sign-in, recorder and shortcut queries are all callbacks. Those that reach the call coordinator,
 * login item or application model hold QPointers, so a callback run after its object is gone
 * returns a default instead of touching freed memory. The other queries pass straight through to
 * the application model or to SystemSettingsLinks.
 */
#include "VelmoraCaptureCore/views/setup/AppSetupWindowModel.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/app/LoginItemModel.h"
#include "VelmoraCaptureCore/app/SystemPermissions.h"
#include "VelmoraCaptureCore/app/SystemSettingsLinks.h"
#include "VelmoraCaptureCore/calls/CallCoordinator.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/service/SessionModel.h"

#include <QPointer>

namespace velmora {

namespace {

// Coroutines of their own rather than capturing lambdas: the frame keeps the pointer, whatever becomes of
// the closure that started it.
QCoro::Task<> refreshNotifications(QPointer<CallCoordinator> calls)
{
    // A coordinator that is already gone finishes at once without refreshing.
    if (calls)
        co_await calls->refreshNotificationStatus();
}

QCoro::Task<bool> requestNotifications(QPointer<CallCoordinator> calls)
{
    // Reports the request as not granted when the coordinator is gone.
    if (!calls)
        co_return false;
    co_return co_await calls->requestNotificationPermission();
}

} // namespace

// A null shortcuts pointer selects the shared component. The reference is bound once and never
// changes.
AppSetupWindowModel::AppSetupWindowModel(AppModel &model, KeyboardShortcuts *shortcuts, QObject *parent)
    : SetupWindowModel(parent)
    , m_model(model)
    , m_shortcuts(shortcuts ? *shortcuts : KeyboardShortcuts::shared())
    , m_signIn(model.session())
{
    // Four separate sources feed the one changed signal, so a listener rereads everything after
    // any of them changes.
    connect(&model.session(), &SessionModel::isSignedInChanged, this, &SetupWindowModel::changed);
    connect(&model.recorder(), &Recorder::stateChanged, this, &SetupWindowModel::changed);
    connect(&m_shortcuts, &KeyboardShortcuts::shortcutChanged, this, &SetupWindowModel::changed);
    connect(&model.loginItem(), &LoginItemModel::errorChanged, this, &SetupWindowModel::changed);
    connect(&model, &AppModel::preflightProblemsChanged, this, &SetupWindowModel::preflightProblemsChanged);
}

std::unique_ptr<FirstRunModel> AppSetupWindowModel::makeSetupModel()
{
    // Each callback captures a QPointer copy, so it reads null once the coordinator is destroyed.
    const QPointer<CallCoordinator> calls(&m_model.calls());
    SystemPermissions::Notifications notifications;
    // While the coordinator is gone, the notification step reads as pending.
    notifications.status = [calls] { return calls ? calls->notificationAuthorization() : SetupStatus::pending; };
    notifications.refresh = [calls] { return refreshNotifications(calls); };
    notifications.request = [calls] { return requestNotifications(calls); };
    // The application model lives as long as the process: the permissions only borrow its reporter.
    const std::shared_ptr<IssueReporter> issues(std::shared_ptr<void>(), &m_model.issues());
    const QPointer<LoginItemModel> item(&m_model.loginItem());
    SystemPermissions::LoginItem loginItem;
    loginItem.clearError = [item] {
        if (item)
            item->clearError();
    };
    loginItem.refresh = [item] {
        if (item)
            item->refresh();
    };
    // Both queries read false when the login item no longer exists.
    loginItem.launchesAtLogin = [item] { return item && item->launchesAtLogin(); };
    loginItem.needsApproval = [item] { return item && item->needsApproval(); };
    loginItem.setEnabled = [item](bool enabled) {
        if (item)
            item->setEnabled(enabled);
    };
    auto permissions = std::make_shared<SystemPermissions>(std::move(notifications), std::move(loginItem), issues);

    const QPointer<AppModel> model(&m_model);
    KeyboardShortcuts *shortcuts = &m_shortcuts;
    // The FirstRunModel gets three queries: whether the session is signed in, whether the recorder
    // is in any state other than idle, and the setup status of the visit shortcut. Each one reads
    // false or the default when the application model is gone.
    return std::make_unique<FirstRunModel>(
        permissions, [model] { return model && model->session().isSignedIn(); },
        [model] { return model && !model->recorder().state().is(Recorder::State::Case::idle); },
        [shortcuts] { return shortcuts->setupStatus(KeyboardShortcuts::toggleVisit); });
}

QList<LaunchPreflight::Problem> AppSetupWindowModel::preflightProblems() const
{
    return m_model.preflightProblems();
}

bool AppSetupWindowModel::isCapturing() const
{
    // Only the capturing state counts here, unlike the busy check in makeSetupModel, which treats
    // any non-idle state as busy.
    return m_model.recorder().state().is(Recorder::State::Case::capturing);
}

std::optional<QString> AppSetupWindowModel::loginItemError() const
{
    return m_model.loginItem().error();
}

void AppSetupWindowModel::openSettings(SystemSettingsPane pane)
{
    SystemSettingsLinks::open(pane);
}

bool AppSetupWindowModel::canOpenSettings(SystemSettingsPane pane) const
{
    return SystemSettingsLinks::canOpen(pane);
}

} // namespace velmora
