/*
 * Tracks the setup window's steps: statuses read from the system permissions, live sign-in and
 * shortcut statuses, and the one action allowed to run at a time. act() marks a step as working
 * and awaits its permission request or probe. It then stores the resulting status and records a
 * milestone with the answer before clearing working. The permissions are shared so that an awaited
 * request can finish after the model is gone, and each resume checks a QPointer before touching
 * the model. readSystemStatuses re-reads every step except system audio, which changes only
 * through the probe in act().
 */
#include "VelmoraCaptureCore/app/FirstRunModel.h"

#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

#include "Platform/Log.h"
#include "Platform/Observable.h"

#include <QPointer>

namespace velmora {

FirstRunModel::FirstRunModel(std::shared_ptr<SetupPermissions> permissions, std::function<bool()> isSignedIn,
    std::function<bool()> isBusy, std::function<SetupStatus()> hotkeyStatus, QString settingsFile, Milestone milestone,
    QObject *parent)
    : QObject(parent)
    , m_permissions(std::move(permissions))
    , m_isSignedIn(std::move(isSignedIn))
    , m_isBusy(std::move(isBusy))
    , m_hotkeyStatus(std::move(hotkeyStatus))
    , m_settingsFile(std::move(settingsFile))
    , m_milestone(milestone ? std::move(milestone) : Milestone(&CrashReporting::milestone))
{
    readSystemStatuses();
}

FirstRunModel::~FirstRunModel() = default;

SetupStatuses FirstRunModel::statuses() const
{
    // Starts from the stored statuses and overwrites sign-in and hotkey with live values. A
    // missing callback counts as pending.
    SetupStatuses statuses = m_readStatuses;
    statuses[SetupStep::signIn] = m_isSignedIn && m_isSignedIn() ? SetupStatus::satisfied : SetupStatus::pending;
    statuses[SetupStep::hotkey] = m_hotkeyStatus ? m_hotkeyStatus() : SetupStatus::pending;
    return statuses;
}

void FirstRunModel::setWorking(std::optional<SetupStep> step)
{
    assignIfChanged(m_working, step, [this] { emit workingChanged(); });
}

void FirstRunModel::setStatus(SetupStep step, SetupStatus status)
{
    SetupStatuses next = m_readStatuses;
    next[step] = status;
    // Compares the whole map, so re-reading an unchanged status emits nothing.
    assignIfChanged(m_readStatuses, std::move(next), [this] { emit readStatusesChanged(); });
}

void FirstRunModel::setMicrophoneUnanswered(bool unanswered)
{
    // Announced through readStatusesChanged, since the flag has no signal of its own.
    assignIfChanged(m_microphoneUnanswered, unanswered, [this] { emit readStatusesChanged(); });
}

void FirstRunModel::readSystemStatuses()
{
    setStatus(SetupStep::microphone, m_permissions->microphoneStatus());
    // Any reading other than pending clears the flag; a pending reading leaves it as it was.
    if (m_permissions->microphoneStatus() != SetupStatus::pending)
        setMicrophoneUnanswered(false);
    setStatus(SetupStep::notifications, m_permissions->notificationStatus());
    setStatus(SetupStep::launchAtLogin, m_permissions->launchAtLoginStatus());
    // Only an explicit probe changes the system-audio answer.
    setStatus(SetupStep::systemAudio, m_readStatuses.value(SetupStep::systemAudio, SetupStatus::pending));
}

QCoro::Task<> FirstRunModel::refresh()
{
    QPointer<FirstRunModel> self(this);
    // Copied so that the permissions object survives the await even if the model is destroyed.
    const std::shared_ptr<SetupPermissions> permissions = m_permissions;
    co_await permissions->refresh();
    if (self)
        readSystemStatuses();
}

QCoro::Task<> FirstRunModel::act(SetupStep step)
{
    // A request made while another step works is dropped, not queued.
    if (m_working)
        co_return;
    setWorking(step);
    QPointer<FirstRunModel> self(this);
    // The permissions outlive an action whose window closed meanwhile.
    const std::shared_ptr<SetupPermissions> permissions = m_permissions;

    switch (step) {
    case SetupStep::signIn:
    case SetupStep::hotkey:
        // Sign-in and the shortcut have no action here, so working is cleared and no answer is
        // recorded.
        setWorking(std::nullopt);
        co_return;
    case SetupStep::microphone:
        co_await permissions->requestMicrophone();
        if (!self)
            co_return;
        setStatus(step, permissions->microphoneStatus());
        // Nobody is asked on this system: a request that leaves the step pending found no server to read.
        setMicrophoneUnanswered(permissions->microphoneStatus() == SetupStatus::pending);
        break;
    case SetupStep::systemAudio:
        // A probe during a visit is skipped and the step keeps its last answer, but an answer is
        // still recorded below.
        if (m_isBusy && m_isBusy()) {
            qCInfo(lcFirstRun, "System audio probe skipped: a visit is in progress");
        } else {
            const SetupStatus status = co_await permissions->checkSystemAudio();
            if (!self)
                co_return;
            setStatus(step, status);
        }
        break;
    case SetupStep::notifications:
        co_await permissions->requestNotifications();
        if (!self)
            co_return;
        setStatus(step, permissions->notificationStatus());
        break;
    case SetupStep::launchAtLogin:
        co_await permissions->setLaunchAtLogin(true);
        if (!self)
            co_return;
        setStatus(step, permissions->launchAtLoginStatus());
        break;
    }
    // Records the status as statuses() reports it once the action is done.
    recordAnswer(step);
    setWorking(std::nullopt);
}

void FirstRunModel::refreshHotkey()
{
    setStatus(SetupStep::hotkey, m_hotkeyStatus ? m_hotkeyStatus() : SetupStatus::pending);
    recordAnswer(SetupStep::hotkey);
}

void FirstRunModel::recordAnswer(SetupStep step)
{
    const SetupStatus status = statuses().value(step, SetupStatus::pending);
    m_milestone(QStringLiteral("firstRun"), QStringLiteral("Setup step answered"),
        { { QStringLiteral("step"), caseName(step) }, { QStringLiteral("status"), caseName(status) } });
}

} // namespace velmora

#include "moc_FirstRunModel.cpp"
