// Draws every state of the popover, light and dark, over stand-in values, as PNG files in a folder:
// how the look is reviewed. Usage: screen-renderer <folder>
#include "tools/screen-renderer/ContentScenes.h"
#include "tools/screen-renderer/ScreenScenes.h"
#include "tools/screen-renderer/SetupScenes.h"
#include "tools/screen-renderer/StandInPopoverModel.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include "VelmoraCaptureCore/app/QuitWarning.h"
#include "VelmoraCaptureCore/capture/AudioDeviceMonitor.h"
#include "VelmoraCaptureCore/capture/AudioServerOutage.h"
#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"
#include "VelmoraCaptureCore/views/kit/MotionPreference.h"
#include "VelmoraCaptureCore/views/kit/RowHighlight.h"
#include "VelmoraCaptureCore/views/popover/MenuBarIcon.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/NavigationRow.h"
#include "VelmoraCaptureCore/views/popover/RootScreen.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace velmora;

namespace {

// One popover picture: the model values, the screen to open, whether to ask to quit, a root row to
// hover and a last hook run on the model and view.
struct Scene
{
    const char *name;
    std::function<StandInPopoverModel::Values()> values;
    CaptureRoute route = CaptureRoute::root;
    bool askQuit = false;
    /// A root row under the pointer.
    std::optional<CaptureRoute> hovered = std::nullopt;
    // Runs after the values are set and the route opened, for state Values cannot express.
    std::function<void(StandInPopoverModel &, QWidget &)> prepare = {};
};

StandInPopoverModel::Values signedIn()
{
    StandInPopoverModel::Values values;
    values.signedIn = true;
    values.sessionRestored = true;
    // The shared base of most scenes: signed in with a restored session, so the sign-in form is
    // not shown.
    values.summary = StandInPopoverModel::plan(6.2, 15);
    return values;
}

StandInPopoverModel::Values recording(bool paused)
{
    auto values = signedIn();
    values.recorder = StandInPopoverModel::capturing(75 * 60 + 3, paused);
    values.quitWarning = QStringLiteral("A visit is recording. Quitting now would interrupt it.");
    // Levels are set only while recording, so a paused scene shows no input meters.
    if (!paused)
        values.levels = { { SourceKind::systemAudio, 0.01f }, { SourceKind::microphone, 0.03f } };
    return values;
}

std::vector<Scene> scenes()
{
    using Values = StandInPopoverModel::Values;
    // Entries are positional: name, values, route, askQuit, hovered, prepare; "row-hover" stays on
    // the root screen without quitting and hovers the settings row.
    return {
        { "checking-session", [] { return Values {}; } },
        { "sign-in",
            [] {
                Values values;
                values.sessionRestored = true;
                return values;
            } },
        { "signed-in", [] { return signedIn(); } },
        { "row-hover", [] { return signedIn(); }, CaptureRoute::root, false, CaptureRoute::settings },
        { "pending-signed-out",
            [] {
                Values values;
                values.sessionRestored = true;
                values.pending = true;
                return values;
            } },
        { "attention",
            [] {
                auto values = signedIn();
                values.summary = StandInPopoverModel::plan(15, 15);
                values.attentionCount = 3;
                // The markup inside the message lets the picture show whether the fault text
                // renders tags.
                values.captureFault = QStringLiteral("The microphone could not be started. Check Sound settings and "
                                                     "try again. <b>not bold</b>");
                LaunchPreflight::Problem problem;
                problem.summary = QStringLiteral("Velmora Capture is not installed where it should be.");
                values.preflightProblems = { problem };
                return values;
            } },
        { "visit-failures",
            [] {
                auto values = recording(false);
                values.quitWarning.reset();
                values.visitFailures = {
                    StandInPopoverModel::issue(CaptureIssue::Severity::failed,
                        QStringLiteral(
                            "System audio stopped delivering sound; the visit goes on with the microphone.")),
                    StandInPopoverModel::issue(CaptureIssue::Severity::degraded,
                        QStringLiteral("The output device changed during the visit.")),
                };
                return values;
            } },
        { "visit-device-changes",
            [] {
                auto values = recording(false);
                values.quitWarning.reset();
                values.levels = { { SourceKind::systemAudio, 0.4f }, { SourceKind::microphone, 0.5f } };
                values.visitFailures = {
                    StandInPopoverModel::issue(CaptureIssue::Severity::failed, AudioDeviceMonitor::inputChangedMessage),
                    StandInPopoverModel::issue(
                        CaptureIssue::Severity::failed, AudioDeviceMonitor::outputChangedMessage),
                };
                return values;
            } },
        { "visit-paused-sound-system-back",
            [] {
                auto values = recording(true);
                values.quitWarning.reset();
                values.visitFailures = {
                    AudioServerOutage::backIssue(SourceKind::microphone, 0),
                    AudioServerOutage::lostIssue(SourceKind::systemAudio, 7.6),
                };
                return values;
            } },
        { "quit-confirmation", [] { return recording(false); }, CaptureRoute::root, true },
        { "quit-confirmation-sign-out-unsaved",
            [] {
                Values values;
                values.sessionRestored = true;
                values.quitWarning = QuitWarning::signOutUnsavedText;
                return values;
            },
            CaptureRoute::root, true, std::nullopt,
            [](StandInPopoverModel &model, QWidget &) { model.signIn.setSignOutAtRisk(true); } },
        { "update-waiting",
            [] {
                auto values = recording(false);
                values.updateWaiting = true;
                return values;
            },
            CaptureRoute::root, true },
        { "recent-recording", [] { return recording(false); }, CaptureRoute::recent },
        { "issues-paused",
            [] {
                auto values = recording(true);
                values.attentionCount = 3;
                return values;
            },
            CaptureRoute::issues },
        { "settings", [] { return signedIn(); }, CaptureRoute::settings },
        { "account-mixing",
            [] {
                auto values = signedIn();
                values.recorder = StandInPopoverModel::mixing(120);
                return values;
            },
            CaptureRoute::account },
    };
}

std::vector<Scene> allScenes()
{
    auto list = scenes();
    // Content scenes never ask to quit or hover a row; only their name, values, route and prepare
    // hook carry over.
    for (auto &content : contentScenes())
        list.push_back({ content.name, content.values, content.route, false, std::nullopt, content.prepare });
    return list;
}

bool save(const QPixmap &picture, const QString &path)
{
    if (picture.save(path))
        return true;
    // Reports the path and returns false, so the caller records the failure and still draws the
    // remaining pictures.
    std::fprintf(stderr, "screen-renderer: could not write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Chooses the offscreen platform unless one is set, so the tool runs without a display; this
    // must happen before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen-renderer <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the folder already exists, so earlier pictures there are
    // overwritten by name.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "screen-renderer: could not create %s\n", argv[1]);
        return 1;
    }
    // Dates and times as an English (US) reader sees them, whatever the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The Fusion style keeps widget drawing the same whatever style the machine would pick.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Reduced motion, together with setAnimated(false) below, keeps pictures from catching a
    // transition halfway.
    MotionPreference::shared().setReducesMotion(true);

    int written = 0;
    bool ok = true;
    // Every scene, component, screen, setup picture and the icon strip is drawn once in each
    // appearance; files are named <name>-light.png and <name>-dark.png.
    for (auto appearance : { CapturePalette::Appearance::light, CapturePalette::Appearance::dark }) {
        QApplication::setPalette(DesktopAppearance::palette(appearance));
        const QString suffix
            = appearance == CapturePalette::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const auto &scene : allScenes()) {
            // A fresh model and view for each scene, so nothing one scene changes leaks into the
            // next.
            StandInScreensPopoverModel model;
            model.set(scene.values());
            MenuContentView view(model, [] {});
            view.setAnimated(false);
            view.setAutoFillBackground(true);
            view.show();
            // The route is opened before the quit request, so a quit dialog appears over the
            // scene's screen.
            if (scene.route != CaptureRoute::root)
                view.open(scene.route);
            if (scene.askQuit)
                view.requestQuit();
            // The hover highlight fades in; a local event loop waits the fade's length plus 50 ms,
            // so the picture shows it fully on.
            if (scene.hovered) {
                if (auto *root = qobject_cast<RootScreen *>(view.currentScreen()))
                    if (NavigationRow *row = root->row(*scene.hovered))
                        row->highlight().setHovering(true);
                QEventLoop fade;
                QTimer::singleShot(CapturePalette::hoverAnimation().milliseconds + 50, &fade, &QEventLoop::quit);
                fade.exec();
            }
            if (scene.prepare)
                scene.prepare(model, view);
            // Processes pending events, deletes objects queued with deleteLater, then processes
            // again, so the grab sees a settled widget tree.
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            // One failed save makes the exit code 1, but the loop keeps drawing.
            ok &= save(
                view.grab(), folder.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(scene.name), suffix)));
            // Counts pictures attempted, not pictures written.
            ++written;
        }
        for (const auto &picture : componentPictures()) {
            QWidget frame;
            frame.setAutoFillBackground(true);
            // Components sit in a 340-pixel-wide frame with 16-pixel margins; the stretch keeps
            // them at the top, and adjustSize fits the height.
            frame.setFixedWidth(340);
            auto *column = new QVBoxLayout(&frame);
            column->setContentsMargins(16, 16, 16, 16);
            QWidget *component = nullptr;
            // make fills in component, and what it returns is held until the frame has been
            // grabbed.
            const auto holder = picture.make(component);
            column->addWidget(component);
            column->addStretch(1);
            frame.show();
            frame.adjustSize();
            QApplication::processEvents();
            ok &= save(
                frame.grab(), folder.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(picture.name), suffix)));
            ++written;
        }
        for (const auto &scene : screenScenes()) {
            StandInScreensPopoverModel model;
            scene.set(model);
            MenuContentView view(model, [] {});
            view.setAnimated(false);
            view.setAutoFillBackground(true);
            view.show();
            // Screen scenes always open their route; act runs only once the screen exists and the
            // first events have settled.
            view.open(scene.route);
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (scene.act && view.currentScreen())
                scene.act(model, *view.currentScreen());
            QApplication::processEvents();
            ok &= save(
                view.grab(), folder.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(scene.name), suffix)));
            ++written;
        }
        for (const auto &picture : setupPictures()) {
            ok &= save(drawSetupPicture(picture),
                folder.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(picture.name), suffix)));
            ++written;
        }
        // The three tray icons on a light or a dark panel, at the usual tray size and enlarged.
        QPixmap icons(3 * (22 + 32) + 7 * 8, 48);
        icons.fill(
            appearance == CapturePalette::Appearance::dark ? QColor(0x20, 0x20, 0x22) : QColor(0xEB, 0xEB, 0xED));
        {
            QPainter painter(&icons);
            int x = 8;
            for (int size : { 22, 32 }) {
                for (auto icon : { MenuBarIcon::idle, MenuBarIcon::recording, MenuBarIcon::attention }) {
                    // Icons are centred vertically in the 48-pixel strip: y is 13 for the 22-pixel
                    // size and 8 for the 32-pixel size.
                    QIcon(menuBarIconFallbackPath(icon)).paint(&painter, QRect(x, (48 - size) / 2, size, size));
                    x += size + 8;
                }
            }
        }
        ok &= save(icons, folder.filePath(QStringLiteral("tray-icons-%1.png").arg(suffix)));
        ++written;
    }
    std::printf("screen-renderer: %d pictures in %s\n", written, qPrintable(folder.path()));
    // Exit 0 only when every picture was saved; 2 means a usage error and 1 a folder or save
    // failure.
    return ok ? 0 : 1;
}
