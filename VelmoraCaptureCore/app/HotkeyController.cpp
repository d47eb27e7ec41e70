/*
 * Turns one release of the global shortcut into an action through the closures in Dependencies.
 * handleHotkey first awaits the session restore and then branches on the recorder's phase. While
 * capturing, it posts the "ended" notice without waiting and awaits the stop. While idle, it
 * starts a visit through startFromHotkey or refuses through refuseHotkey. A start still in
 * progress and a mix in progress only leave a milestone. Every outcome is logged through milestone
 * under one category.
 */
#include "VelmoraCaptureCore/app/HotkeyController.h"

#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

namespace velmora {

namespace {

const QString reasonKey = QStringLiteral("reason");

/// Posts a notice nobody waits for; keeps the poster alive until it is done.
QCoro::Task<> postUnawaited(std::shared_ptr<ShortcutNoticePosting> notice, QString title, QString body)
{
    co_await notice->post(std::move(title), std::move(body));
}

} // namespace

HotkeyController::HotkeyController(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    // An empty milestone closure falls back to the crash reporter's, so milestone() never calls an
    // empty std::function.
    if (!m_dependencies.milestone)
        m_dependencies.milestone = &CrashReporting::milestone;
}

void HotkeyController::milestone(const QString &message, const QMap<QString, QString> &data) const
{
    m_dependencies.milestone(QStringLiteral("hotkey"), message, data);
}

void HotkeyController::listenerStarted(SetupStatus status)
{
    milestone(QStringLiteral("Hotkey listener started"), { { QStringLiteral("status"), caseName(status) } });
}

QCoro::Task<> HotkeyController::handleHotkey()
{
    // A release right after launch sees the restored sign-in.
    co_await m_dependencies.restoreSession();
    if (m_dependencies.isStarting()) {
        milestone(QStringLiteral("Hotkey ignored"), { { reasonKey, QStringLiteral("starting") } });
        co_return;
    }
    const bool signedIn = m_dependencies.isSignedIn();
    switch (m_dependencies.phase()) {
    case Recorder::State::Case::capturing:
        milestone(QStringLiteral("Hotkey ended recording"));
        // Shown while the recording is still being stopped and mixed.
        postUnawaited(m_dependencies.notice, endedTitle, endedBody);
        co_await m_dependencies.stopVisit();
        co_return;
    case Recorder::State::Case::mixing:
        milestone(QStringLiteral("Hotkey ignored"), { { reasonKey, QStringLiteral("mixing") } });
        co_return;
    case Recorder::State::Case::idle:
        if (signedIn)
            co_await startFromHotkey();
        else
            co_await refuseHotkey(signedOutBody, QStringLiteral("signedOut"));
        co_return;
    }
}

QCoro::Task<> HotkeyController::startFromHotkey()
{
    co_await m_dependencies.startVisit(CaptureMode::visit);
    // The phase is read again after the start: capturing means it worked, and idle means it
    // failed, with captureFault telling why when one was recorded.
    switch (m_dependencies.phase()) {
    case Recorder::State::Case::capturing:
        milestone(QStringLiteral("Hotkey started visit"));
        co_return;
    case Recorder::State::Case::mixing:
        milestone(QStringLiteral("Hotkey ignored"), { { reasonKey, QStringLiteral("mixing") } });
        co_return;
    case Recorder::State::Case::idle: {
        // A start that failed without a recorded fault falls back to the generic startFailedBody
        // text.
        const QString text = m_dependencies.captureFault().value_or(startFailedBody);
        milestone(QStringLiteral("Hotkey start failed"), { { reasonKey, text } });
        // No beep here: the failure is already shown in the menu.
        const std::shared_ptr<ShortcutNoticePosting> notice = m_dependencies.notice;
        co_await notice->post(refusedTitle, text);
        co_return;
    }
    }
}

QCoro::Task<> HotkeyController::refuseHotkey(QString body, QString reason)
{
    milestone(QStringLiteral("Hotkey refused"), { { reasonKey, reason } });
    const std::shared_ptr<ShortcutNoticePosting> notice = m_dependencies.notice;
    const bool posted = co_await notice->post(refusedTitle, body);
    // The beep is only the fallback when the notice was not taken; with an empty beep closure the
    // refusal stays silent.
    if (!posted && m_dependencies.beep)
        m_dependencies.beep();
}

} // namespace velmora
