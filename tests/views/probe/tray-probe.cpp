// Runs the tray scene over stand-in values on a real display and reports what it shows, one line per
// fact, for the tray tests: "form popup|window" (again when a tray appears), "tooltip <text>", "geometry
// x y w h" (the icon's, each time it moves), "popover shown|hidden", "placed x y w h" (the popover's,
// once shown and, as a popup, holding the pointer), the clicks that reach the popover or the icon:
// "popover click left|middle|...", "icon trigger|doubleclick|middle|...". Reads commands from stdin:
// "record" (a visit starts capturing), "open" (an activation shows the popover), "window" (another
// window of the application opens, with a field and a button: "window x y w h", then "field focused",
// "button clicked"), "quit".
// Started as "tray-probe --cover x y w h", it is another program instead: a plain window at that place,
// "cover shown" once it is on the display.
#include "VelmoraCapture/CaptureMenuBarScene.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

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
        } else if (event->type() == QEvent::Show) {
            say(QStringLiteral("popover shown"));
            // Once showing is done: an open popup then holds the pointer.
            QTimer::singleShot(0, watched, [popover = static_cast<QWidget *>(watched)] {
                const QRect placed = popover->geometry();
                say(QStringLiteral("placed %1 %2 %3 %4")
                        .arg(placed.x())
                        .arg(placed.y())
                        .arg(placed.width())
                        .arg(placed.height()));
            });
        } else if (event->type() == QEvent::Hide)
            say(QStringLiteral("popover hidden"));
        return QObject::eventFilter(watched, event);
    }
};

/// Says line once watched is on the display, and again each time it takes the focus.
class Reporter : public QObject
{
public:
    Reporter(QString exposed, QString focused, QObject *parent)
        : QObject(parent)
        , m_exposed(std::move(exposed))
        , m_focused(std::move(focused))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_exposed.isEmpty()) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                say(m_exposed);
                m_exposed.clear();
            }
        } else if (event->type() == QEvent::FocusIn && !m_focused.isEmpty()) {
            say(m_focused);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_exposed;
    QString m_focused;
};

/// Another program's window at a place of the test's choosing.
int cover(const QRect &place)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("cover"));
    window.setGeometry(place);
    window.winId();
    window.windowHandle()->installEventFilter(new Reporter(QStringLiteral("cover shown"), {}, &window));
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 6 && arguments[1] == QStringLiteral("--cover"))
        return cover(QRect(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt()));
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

    // Said again whenever it changes: an icon has a place of its own before the tray embeds it.
    QTimer geometry;
    geometry.setInterval(50);
    QRect saidGeometry;
    QObject::connect(&geometry, &QTimer::timeout, [&] {
        const QRect rect = scene.trayIcon() ? scene.trayIcon()->geometry() : QRect();
        if (rect.isValid() && !rect.isEmpty() && rect != saidGeometry) {
            saidGeometry = rect;
            say(QStringLiteral("geometry %1 %2 %3 %4")
                    .arg(rect.x())
                    .arg(rect.y())
                    .arg(rect.width())
                    .arg(rect.height()));
        }
    });
    auto watchIcon = [&] {
        geometry.start();
        QObject::connect(scene.trayIcon(), &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason reason) {
            const char *names[] = { "unknown", "context", "doubleclick", "trigger", "middle" };
            say(QStringLiteral("icon ") + QLatin1String(names[std::clamp(int(reason), 0, 4)]));
        });
    };
    if (scene.trayIcon())
        watchIcon();
    QObject::connect(&scene, &CaptureMenuBarScene::movedToTray, [&] {
        say(QStringLiteral("form popup"));
        watchIcon();
    });

    // Another window of the application, as the setup window is, away from where the popover opens: a
    // field across its top half and a button across its bottom half.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Probe Window"));
    auto *field = new QLineEdit(&window);
    field->setGeometry(10, 10, 280, 40);
    auto *button = new QPushButton(QStringLiteral("Press"), &window);
    button->setGeometry(10, 70, 280, 40);
    field->installEventFilter(new Reporter({}, QStringLiteral("field focused"), field));
    QObject::connect(button, &QPushButton::clicked, [] { say(QStringLiteral("button clicked")); });
    window.setGeometry(100, 300, 300, 120);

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
        } else if (command == "window") {
            window.show();
            say(QStringLiteral("window %1 %2 %3 %4")
                    .arg(window.geometry().x())
                    .arg(window.geometry().y())
                    .arg(window.geometry().width())
                    .arg(window.geometry().height()));
        } else if (command == "quit") {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
