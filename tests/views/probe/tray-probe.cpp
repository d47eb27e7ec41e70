// Runs the tray scene over stand-in values on a real display and reports what it shows, one line per
// fact, for the tray tests: "form popup|window", "tooltip <text>", "geometry x y w h", "popover
// shown|hidden", the clicks that reach the popover or the icon: "popover click left|middle|...", "icon
// trigger|doubleclick|middle|...". Reads commands from stdin: "record" (a visit starts capturing), "open"
// (an activation shows the popover), "quit".
#include "VelmoraCapture/CaptureMenuBarScene.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace velmora;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class ShowWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
            say(QStringLiteral("popover click ")
                + (button == Qt::LeftButton          ? QStringLiteral("left")
                        : button == Qt::MiddleButton ? QStringLiteral("middle")
                                                     : QString::number(button)));
        } else if (event->type() == QEvent::Show)
            say(QStringLiteral("popover shown"));
        else if (event->type() == QEvent::Hide)
            say(QStringLiteral("popover hidden"));
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    StandInPopoverModel model;
    StandInPopoverModel::Values values;
    values.signedIn = true;
    values.sessionRestored = true;
    model.set(values);

    ShowWatcher watcher;
    CaptureMenuBarScene scene(model, [] { QCoreApplication::quit(); });
    scene.popover().installEventFilter(&watcher);
    say(scene.trayIcon() ? QStringLiteral("form popup") : QStringLiteral("form window"));
    if (scene.popover().isVisible())
        say(QStringLiteral("popover shown"));
    QString lastTooltip;
    auto reportTooltip = [&] {
        const QString tooltip = scene.trayIcon() ? scene.trayIcon()->toolTip() : scene.statusTitle();
        if (tooltip != lastTooltip)
            say(QStringLiteral("tooltip ") + (lastTooltip = tooltip));
    };
    QObject::connect(&scene, &CaptureMenuBarScene::iconChanged, reportTooltip);
    reportTooltip();

    QTimer geometry;
    geometry.setInterval(50);
    QObject::connect(&geometry, &QTimer::timeout, [&] {
        const QRect rect = scene.trayIcon() ? scene.trayIcon()->geometry() : QRect();
        if (rect.isValid() && !rect.isEmpty()) {
            say(QStringLiteral("geometry %1 %2 %3 %4")
                    .arg(rect.x())
                    .arg(rect.y())
                    .arg(rect.width())
                    .arg(rect.height()));
            geometry.stop();
        }
    });
    if (scene.trayIcon()) {
        geometry.start();
        QObject::connect(scene.trayIcon(), &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason reason) {
            const char *names[] = { "unknown", "context", "doubleclick", "trigger", "middle" };
            say(QStringLiteral("icon ") + QLatin1String(names[std::clamp(int(reason), 0, 4)]));
        });
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            QCoreApplication::quit();
            return;
        }
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "record") {
            auto recording = model.values();
            recording.recorder = StandInPopoverModel::capturing(5);
            model.set(recording);
        } else if (command == "open") {
            scene.activate();
        } else if (command == "quit") {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
