/*
 * Scripted permissions and a setup window model behind the setup screens. Each permission request
 * logs its name in calls, then awaits pass(), which waits on a shared promise while close() has
 * set one and goes straight through otherwise. Only after that does it store the scripted answer,
 * so a held request still shows the old status. The window model builds FirstRunModels over the
 * shared permissions and lambdas that read its own flags and the shortcut's status, and it
 * forwards shortcut changes as changed().
 */
#include "tools/screen-renderer/StandInSetupWindowModel.h"

#include "VelmoraCaptureCore/app/FirstRunModel.h"

#include <QCoroFuture>
#include <QFuture>

namespace velmora {

void StandInSetupPermissions::close()
{
    // Any earlier gate is replaced; requests made from now on wait until open() finishes this
    // promise.
    m_gate = std::make_shared<QPromise<void>>();
    m_gate->start();
}

void StandInSetupPermissions::open()
{
    // Finishing wakes every request awaiting this gate's future; resetting lets later requests
    // pass at once.
    if (m_gate)
        m_gate->finish();
    m_gate.reset();
}

QCoro::Task<> StandInSetupPermissions::pass()
{
    // Copying the shared pointer keeps the promise alive while this coroutine waits, even if
    // open() resets m_gate meanwhile.
    if (auto gate = m_gate)
        co_await gate->future();
}

QCoro::Task<> StandInSetupPermissions::refresh()
{
    calls << QStringLiteral("refresh");
    // The error clears before the gate, so a held refresh already shows no login-item error.
    loginItemError.reset();
    co_await pass();
}

QCoro::Task<> StandInSetupPermissions::requestMicrophone()
{
    calls << QStringLiteral("requestMicrophone");
    co_await pass();
    microphone = microphoneAnswer;
}

QCoro::Task<SetupStatus> StandInSetupPermissions::checkSystemAudio()
{
    calls << QStringLiteral("checkSystemAudio");
    co_await pass();
    co_return probeAnswer;
}

QCoro::Task<> StandInSetupPermissions::requestNotifications()
{
    calls << QStringLiteral("requestNotifications");
    co_await pass();
    notifications = notificationsAnswer;
}

QCoro::Task<> StandInSetupPermissions::setLaunchAtLogin(bool enabled)
{
    calls << QStringLiteral("setLaunchAtLogin");
    co_await pass();
    // The error is copied from the scripted failure (or cleared when none is set), and the status
    // moves only on success: with a failure set, launchAtLogin keeps its old value and
    // loginItemError holds the message.
    loginItemError = launchAtLoginFailure;
    if (!launchAtLoginFailure)
        launchAtLogin = enabled ? SetupStatus::satisfied : SetupStatus::pending;
}

StandInSetupWindowModel::StandInSetupWindowModel(const QString &settingsFile, QObject *parent)
    : SetupWindowModel(parent)
    , m_settingsFile(settingsFile)
    , m_ownShortcuts(std::make_unique<KeyboardShortcuts>(settingsFile))
    , m_shortcuts(m_ownShortcuts.get())
{
    connect(m_shortcuts, &KeyboardShortcuts::shortcutChanged, this, &SetupWindowModel::changed);
}

// Borrows the caller's shortcuts; m_ownShortcuts stays empty, so the caller must keep that object
// alive for as long as this model.
StandInSetupWindowModel::StandInSetupWindowModel(
    const QString &settingsFile, KeyboardShortcuts &shortcuts, QObject *parent)
    : SetupWindowModel(parent)
    , m_settingsFile(settingsFile)
    , m_shortcuts(&shortcuts)
{
    connect(m_shortcuts, &KeyboardShortcuts::shortcutChanged, this, &SetupWindowModel::changed);
}

std::unique_ptr<FirstRunModel> StandInSetupWindowModel::makeSetupModel()
{
    ++setupModelsMade;
    // Two lambdas capture this and one holds this pointer, so a made FirstRunModel must not
    // outlive this model or its shortcuts; the last callback ignores its arguments.
    KeyboardShortcuts *shortcuts = m_shortcuts;
    return std::make_unique<FirstRunModel>(
        permissions, [this] { return m_signedIn; }, [this] { return m_capturing; },
        [shortcuts] { return shortcuts->setupStatus(KeyboardShortcuts::toggleVisit); }, m_settingsFile,
        [](const QString &, const QString &, const QMap<QString, QString> &) {});
}

void StandInSetupWindowModel::setSignedIn(bool signedIn)
{
    // changed() fires only on a real change, so setting the same value twice redraws nothing.
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit changed();
}

void StandInSetupWindowModel::setCapturing(bool capturing)
{
    if (capturing == m_capturing)
        return;
    m_capturing = capturing;
    emit changed();
}

} // namespace velmora
