/*
 * Lists the named states of the first-run setup window and draws one of them to a pixmap.
 * drawSetupPicture follows a fixed order: the picture's values go into a StandInSetupWindowModel
 * backed by a settings file in a temporary folder, the setup model and view are built from it and
 * shown, and the optional prepare step runs the setup model's steps or the view's controls. Events
 * are processed between stages so each stage is drawn before the next. Closing the permissions
 * gate in prepare holds a request open so the asking state can be captured; reopening it
 * afterwards lets the request finish.
 */
#include "tools/screen-renderer/SetupScenes.h"

#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/HotkeyRecorder.h"

#include <QApplication>
#include <QTemporaryDir>

namespace velmora {

namespace {

// Fills a preflight problem; fixable sets whether the provider can fix it.
LaunchPreflight::Problem problem(
    LaunchPreflight::ProblemCode::Case code, const char *summary, const char *remedy, bool fixable)
{
    LaunchPreflight::Problem p;
    p.code.kind = code;
    p.summary = QString::fromUtf8(summary);
    p.remedy = QString::fromUtf8(remedy);
    p.isProviderFixable = fixable;
    return p;
}

// Signed in with the microphone satisfied; the other permissions keep their defaults.
void signedInWithPermissions(StandInSetupWindowModel &model)
{
    model.setSignedIn(true);
    model.permissions->microphone = SetupStatus::satisfied;
}

/// Runs a step's action to its end (or, with the gate closed, leaves it running).
void act(FirstRunModel &setup, SetupStep step)
{
    // processEvents lets work the step queued run now. With the permissions gate closed, the
    // request stays pending and the step shows as in progress.
    setup.act(step);
    QApplication::processEvents();
}

} // namespace

// Each entry is name, values and an optional prepare step.
std::vector<SetupPicture> setupPictures()
{
    return {
        { "setup-first-launch", [](StandInSetupWindowModel &) {} },
        { "setup-preflight-problems",
            [](StandInSetupWindowModel &model) {
                // Two problems, one that the provider can fix and one it cannot, followed by
                // whatever soundServerProblems returns for the flags passed.
                model.problems = {
                    problem(LaunchPreflight::ProblemCode::Case::outsideApplications,
                        "Velmora Capture is not installed where it should be.",
                        "Install it from your distribution's packages, then open it again.", true),
                    problem(LaunchPreflight::ProblemCode::Case::missingUpdateKeys,
                        "This build can't check for updates.",
                        "Updates come from your system's packages. Nothing else needs doing.", false),
                };
                model.problems.append(LaunchPreflight::soundServerProblems({ true, false }));
            } },
        { "setup-asking", [](StandInSetupWindowModel &model) { model.setSignedIn(true); },
            [](StandInSetupWindowModel &model, FirstRunModel &setup, FirstRunView &) {
                // The gate is closed before acting, so the microphone request is still waiting
                // when the picture is taken.
                model.permissions->close();
                act(setup, SetupStep::microphone);
            } },
        { "setup-no-sound-system",
            [](StandInSetupWindowModel &model) {
                model.setSignedIn(true);
                // The microphone answer is left pending when the microphone step is run.
                model.permissions->microphoneAnswer = SetupStatus::pending;
            },
            [](StandInSetupWindowModel &, FirstRunModel &setup, FirstRunView &) {
                act(setup, SetupStep::microphone);
            } },
        { "setup-needs-attention",
            [](StandInSetupWindowModel &model) {
                model.setSignedIn(true);
                // Microphone and notifications are denied, while login start and the probe are
                // left waiting, before the system audio step runs.
                model.permissions->microphone = SetupStatus::denied;
                model.permissions->notifications = SetupStatus::denied;
                model.permissions->launchAtLogin = SetupStatus::waiting;
                model.permissions->probeAnswer = SetupStatus::waiting;
                // Nothing listens for the shortcut here: a stored one reads as held elsewhere.
                model.shortcuts().setShortcut(
                    KeyboardShortcuts::toggleVisit, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_V));
            },
            [](StandInSetupWindowModel &, FirstRunModel &setup, FirstRunView &) {
                act(setup, SetupStep::systemAudio);
            } },
        { "setup-no-settings-program",
            [](StandInSetupWindowModel &model) {
                // Same permissions as setup-needs-attention, but without a settings program.
                model.settingsProgram = false;
                model.setSignedIn(true);
                model.permissions->microphone = SetupStatus::denied;
                model.permissions->notifications = SetupStatus::denied;
                model.permissions->launchAtLogin = SetupStatus::waiting;
                model.permissions->probeAnswer = SetupStatus::waiting;
            },
            [](StandInSetupWindowModel &, FirstRunModel &setup, FirstRunView &) {
                act(setup, SetupStep::systemAudio);
            } },
        { "setup-start-at-login-failed",
            [](StandInSetupWindowModel &model) {
                signedInWithPermissions(model);
                // The failure text is set before the step runs; redraw after the step makes the
                // view show it.
                model.permissions->launchAtLoginFailure
                    = QStringLiteral("Velmora couldn't set itself to start at login.");
            },
            [](StandInSetupWindowModel &, FirstRunModel &setup, FirstRunView &view) {
                act(setup, SetupStep::launchAtLogin);
                view.redraw();
            } },
        { "setup-recording-shortcut", [](StandInSetupWindowModel &model) { signedInWithPermissions(model); },
            [](StandInSetupWindowModel &, FirstRunModel &, FirstRunView &view) {
                // Recording starts only if the view holds a HotkeyRecorder; otherwise the picture
                // shows the idle state.
                if (auto *recorder = view.findChild<HotkeyRecorder *>())
                    recorder->startRecording();
            } },
        { "setup-ready",
            [](StandInSetupWindowModel &model) {
                signedInWithPermissions(model);
                // Microphone, notifications and login start are all satisfied before the system
                // audio step runs.
                model.permissions->notifications = SetupStatus::satisfied;
                model.permissions->launchAtLogin = SetupStatus::satisfied;
            },
            [](StandInSetupWindowModel &, FirstRunModel &setup, FirstRunView &) {
                act(setup, SetupStep::systemAudio);
            } },
    };
}

QPixmap drawSetupPicture(const SetupPicture &picture)
{
    // The folder and its settings file are removed on return. The locals are destroyed in reverse
    // order: view, then setup, then model, then folder.
    QTemporaryDir folder;
    StandInSetupWindowModel model(folder.filePath(QStringLiteral("settings.ini")));
    picture.values(model);
    // Built after the values are applied, so the setup model starts from them.
    const std::unique_ptr<FirstRunModel> setup = model.makeSetupModel();
    FirstRunView view(model, *setup, [] {});
    // Fills the background so the grabbed pixmap shows the window's colour behind the content.
    view.setAutoFillBackground(true);
    view.show();
    // Lets the show and layout finish before prepare looks for children or acts.
    QApplication::processEvents();
    if (picture.prepare)
        picture.prepare(model, *setup, view);
    // Lets what prepare changed be drawn before the grab.
    QApplication::processEvents();
    const QPixmap image = view.grab();
    // A request held for the picture ends before its model goes.
    model.permissions->open();
    // Processing events here lets the reopened gate complete the held request while the model,
    // setup and view still exist.
    QApplication::processEvents();
    return image;
}

} // namespace velmora
