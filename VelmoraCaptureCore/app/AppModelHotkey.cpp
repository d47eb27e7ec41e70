/*
 * Connects the global toggle-visit shortcut to HotkeyController. Each key-up builds a new
 * controller over dependencies that hold the model weakly, so a press after the model is gone
 * restores, starts and stops nothing. The listener is installed at most once, and the shortcut's
 * setup status is handed to a controller as soon as it is installed.
 */
#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/app/HotkeyController.h"
#include "VelmoraCaptureCore/app/HotkeyNotice.h"
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/service/SessionModel.h"

#include "Platform/SystemBeep.h"

#include <QPointer>

namespace velmora {

namespace {

// A task already finished, returned in place of the model's tasks once the model is gone.
QCoro::Task<> nothing()
{
    co_return;
}

/// The controller's view of the model, held weakly: once the model is gone every answer is "nothing".
HotkeyController::Dependencies hotkeyDependencies(AppModel &model)
{
    const QPointer<AppModel> self(&model);
    HotkeyController::Dependencies dependencies;
    dependencies.restoreSession = [self] { return self ? self->session().restore() : nothing(); };
    dependencies.isSignedIn = [self] { return self && self->session().isSignedIn(); };
    dependencies.isStarting = [self] { return self && self->recorder().isStarting(); };
    dependencies.phase = [self] { return self ? self->recorder().state().kind() : Recorder::State::Case::idle; };
    dependencies.startVisit = [self](CaptureMode mode) { return self ? self->startVisit(mode) : nothing(); };
    dependencies.stopVisit = [self] { return self ? self->stopVisit() : nothing(); };
    dependencies.captureFault = [self] { return self ? self->captureFault() : std::optional<QString>(); };
    dependencies.notice = HotkeyNotice::shared();
    dependencies.beep = &SystemBeep::beep;
    return dependencies;
}

} // namespace

void AppModel::startHotkeyListener()
{
    if (m_hotkeyListening)
        return;
    // Set before installing, so a second call returns without adding a second handler.
    m_hotkeyListening = true;
    KeyboardShortcuts &shortcuts = KeyboardShortcuts::shared();
    const QPointer<AppModel> self(this);
    // Acts on key-up; the returned task is not awaited here.
    shortcuts.onKeyUp(KeyboardShortcuts::toggleVisit, [self] {
        if (self)
            self->handleHotkey(); // runs to completion on its own
    });
    // A temporary controller only passes on the setup status; it holds nothing afterwards.
    HotkeyController(hotkeyDependencies(*this)).listenerStarted(shortcuts.setupStatus(KeyboardShortcuts::toggleVisit));
}

QCoro::Task<> AppModel::handleHotkey()
{
    // The controller is a local of the coroutine, so it lives in the frame until its
    // handleHotkey() completes.
    HotkeyController controller(hotkeyDependencies(*this));
    co_await controller.handleHotkey();
}

QCoro::Task<> AppModel::refuseHotkey(QString body, QString reason)
{
    HotkeyController controller(hotkeyDependencies(*this));
    co_await controller.refuseHotkey(std::move(body), std::move(reason));
}

} // namespace velmora
