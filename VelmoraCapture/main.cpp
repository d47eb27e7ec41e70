#include "VelmoraCapture/CaptureMenuBarScene.h"

#include "Platform/MemoryRelease.h"
#include "Platform/SingleInstance.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"
#include "VelmoraCaptureCore/views/setup/AppSetupWindowModel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"

#include <QApplication>

namespace {

/// Qt takes its Wayland platform in a Wayland session, where an application can neither grab a key nor
/// place its own popup. Through XWayland it can do both (though the desktop hands it keys only while an
/// X11 window has the focus), so with an X display and no platform chosen by the user it starts on xcb,
/// and on Wayland should the X server refuse it. Answers whether it chose.
bool preferX11WhereAvailable()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    velmora::MemoryRelease::limitArenas();
    const bool choseX11 = preferX11WhereAvailable();
    QApplication app(argc, argv);
    // Programs started from here (the desktop's settings) choose their own platform.
    if (choseX11)
        qunsetenv("QT_QPA_PLATFORM");
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("VelmoraCapture"));
    QApplication::setDesktopFileName(QStringLiteral("co.velmora.VelmoraCapture"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Nothing may touch the mixing folder or the index before this process is the one running instance;
    // a second start shows the running one's popover and ends.
    velmora::SingleInstance instance;
    if (!instance.tryBecomePrimary())
        return velmora::SingleInstance::activateRunning() ? 0 : 1;
    velmora::AppModel::Configuration configuration;
    configuration.holdsInstanceLock = [&instance] { return instance.holdsLock(); };
    velmora::AppModel::configureShared(std::move(configuration));
    velmora::AppModel &model = velmora::AppModel::shared();
    QObject::connect(&instance, &velmora::SingleInstance::activated, &model, &velmora::AppModel::activationRequested);
    velmora::AppPopoverModel popoverModel(model);
    velmora::CaptureMenuBarScene scene(popoverModel);
    velmora::AppSetupWindowModel setupModel(model);
    velmora::FirstRunWindow firstRun(setupModel);
    popoverModel.setPresentFirstRun([&firstRun] { firstRun.show(); });
    model.startHotkeyListener();
    firstRun.showIfFirstRun();
    velmora::MemoryRelease::shared().schedule();
    return app.exec();
}
