// Times the popover as a user meets it, over stand-in values: click to first painted popover (first
// time and once built), the share of one core the 20 Hz level tick takes while levels move, and the
// wake-ups of the interface while the popover is hidden and nothing happens.
// Usage: bench_popover [seconds per phase, default 5]; QT_QPA_PLATFORM picks the display (offscreen by default).
#include "VelmoraCapture/CaptureMenuBarScene.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/PopoverWindow.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// Voluntary context switches of the main thread: each is the thread going to sleep and being woken.
long mainThreadWakeUps()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(int(sizeof "voluntary_ctxt_switches:") - 1).trimmed().toLong();
    return -1;
}

/// Counts every timer event and every paint the application delivers.
class EventCounter : public QObject
{
public:
    int timers = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++timers;
        else if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

/// Milliseconds from the click to the end of the first paint of the popover.
double clickToPaint(CaptureMenuBarScene &scene, EventCounter &counter)
{
    QElapsedTimer clock;
    const int paintsBefore = counter.paints;
    clock.start();
    scene.activate();
    while (counter.paints == paintsBefore)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e6;
}

/// Runs the event loop for seconds; its one end timer is the only event of its own.
void spin(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double phase = argc > 1 ? std::max(1.0, QByteArray(argv[1]).toDouble()) : 5.0;

    EventCounter counter;
    app.installEventFilter(&counter);

    StandInPopoverModel model;
    StandInPopoverModel::Values values;
    values.signedIn = true;
    values.sessionRestored = true;
    values.summary = StandInPopoverModel::plan(6, 15);
    values.recorder = StandInPopoverModel::capturing(60);
    model.set(values);

    QElapsedTimer built;
    built.start();
    CaptureMenuBarScene scene(
        model, [] {}, true);
    scene.popover().content().setAnimated(false);
    const double buildMilliseconds = double(built.nsecsElapsed()) / 1e6;

    const double first = clickToPaint(scene, counter);
    std::vector<double> again;
    for (int i = 0; i < 20; ++i) {
        scene.popover().hide();
        QApplication::processEvents();
        again.push_back(clickToPaint(scene, counter));
    }
    std::sort(again.begin(), again.end());
    std::printf("click to first paint: first %.1f ms (scene built in %.1f ms before), built before: median %.1f ms, "
                "worst %.1f ms of %zu\n",
        first, buildMilliseconds, again[again.size() / 2], again.back(), again.size());

    // The strip's meter is on every screen but the root; show one while levels move.
    scene.popover().content().open(CaptureRoute::recent);
    model.levelsMove = true;
    spin(0.5);
    const int refreshesBefore = model.levelRefreshes;
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spin(phase);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    std::printf("20 Hz tick, levels moving: %.2f %% of one core (%.0f level refreshes a second)\n",
        100.0 * cpu / seconds, (model.levelRefreshes - refreshesBefore) / seconds);

    scene.popover().hide();
    model.levelsMove = false;
    spin(0.5);
    const int timersBefore = counter.timers;
    const int refreshesHidden = model.levelRefreshes;
    const long wakeUpsBefore = mainThreadWakeUps();
    spin(phase);
    // Less the end timer of spin() and the wake-up it causes.
    std::printf("hidden and idle for %.0f s: %d timer events, %d level refreshes, %ld main-thread wake-ups\n", phase,
        counter.timers - timersBefore - 1, model.levelRefreshes - refreshesHidden,
        mainThreadWakeUps() - wakeUpsBefore - 1);
    return 0;
}
