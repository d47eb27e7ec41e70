/*
 * Implements the settings screen model over the recorder, the account status and a set of seam
 * callbacks. Reads go through ask, which answers the type's default when a seam is empty; commands
 * go through run, which skips an empty seam. Recorder state changes and superuser changes emit
 * changed by themselves. The login-item commands emit changed after their seam runs; any other
 * value behind a seam has to be announced through notifyChanged.
 */
#include "VelmoraCaptureCore/views/screens/AppSettingsModel.h"

#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"

#include <QDesktopServices>

namespace velmora {

namespace {

// Result{} is false for bool and nullopt for std::optional, so a missing seam reads as off or
// absent.
template<typename Result> Result ask(const std::function<Result()> &seam, Result otherwise = {})
{
    return seam ? seam() : otherwise;
}

void run(const std::function<void()> &seam)
{
    if (seam)
        seam();
}

} // namespace

AppSettingsModel::AppSettingsModel(
    Recorder &recorder, AccountStatus &account, QString recordingsDirectory, Seams seams, QObject *parent)
    : SettingsModel(parent)
    , m_recorder(recorder)
    , m_account(account)
    , m_recordingsDirectory(std::move(recordingsDirectory))
    , m_seams(std::move(seams))
{
    connect(&recorder, &Recorder::stateChanged, this, &SettingsModel::changed);
    connect(&account, &AccountStatus::isSuperuserChanged, this, &SettingsModel::changed);
}

bool AppSettingsModel::launchesAtLogin() const
{
    return ask(m_seams.loginItem.launchesAtLogin);
}

bool AppSettingsModel::loginItemNeedsApproval() const
{
    return ask(m_seams.loginItem.needsApproval);
}

std::optional<QString> AppSettingsModel::loginItemError() const
{
    return ask(m_seams.loginItem.error);
}

void AppSettingsModel::clearLoginItemError()
{
    run(m_seams.loginItem.clearError);
    // changed is emitted even when the seam is empty, so the screen reads its values again either
    // way.
    emit changed();
}

void AppSettingsModel::refreshLoginItem()
{
    run(m_seams.loginItem.refresh);
    emit changed();
}

void AppSettingsModel::setLaunchesAtLogin(bool enabled)
{
    if (m_seams.loginItem.setEnabled)
        m_seams.loginItem.setEnabled(enabled);
    emit changed();
}

bool AppSettingsModel::notificationsDenied() const
{
    return ask(m_seams.notifications.denied);
}

bool AppSettingsModel::notificationsAreTransient() const
{
    return ask(m_seams.notifications.areTransient);
}

void AppSettingsModel::refreshNotificationStatus()
{
    // Unlike the login-item commands, this emits no changed; a new status has to be announced
    // through notifyChanged.
    run(m_seams.notifications.refresh);
}

bool AppSettingsModel::hasUpdateController() const
{
    // Only checkNow decides whether a controller exists; canCheck may still answer false.
    return bool(m_seams.updates.checkNow);
}

bool AppSettingsModel::canCheckForUpdates() const
{
    return ask(m_seams.updates.canCheck);
}

void AppSettingsModel::checkForUpdates()
{
    run(m_seams.updates.checkNow);
}

bool AppSettingsModel::isVisitInProgress() const
{
    // Any state kind other than idle counts as a visit in progress.
    return m_recorder.state().kind() != Recorder::State::Case::idle;
}

std::optional<QString> AppSettingsModel::shortcutText() const
{
    return ask(m_seams.shortcut.text);
}

bool AppSettingsModel::isShortcutRegistered() const
{
    return ask(m_seams.shortcut.isRegistered);
}

bool AppSettingsModel::isSuperuser() const
{
    return m_account.isSuperuser();
}

void AppSettingsModel::openSettingsPane(SystemSettingsPane pane)
{
    if (m_seams.openSettingsPane)
        m_seams.openSettingsPane(pane);
}

bool AppSettingsModel::canOpenSettingsPane(SystemSettingsPane pane) const
{
    return m_seams.openSettingsPane && m_seams.canOpenSettingsPane && m_seams.canOpenSettingsPane(pane);
}

void AppSettingsModel::openURL(const QUrl &url)
{
    // The URL goes to the desktop unchecked, and the result of openUrl is dropped.
    QDesktopServices::openUrl(url);
}

void AppSettingsModel::revealRecordingsFolder()
{
    if (m_seams.openRecordingsFolder)
        m_seams.openRecordingsFolder();
}

} // namespace velmora
