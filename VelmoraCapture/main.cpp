#include "VelmoraCapture/CaptureMenuBarScene.h"

#include "Platform/MemoryRelease.h"
#include "Platform/SingleInstance.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"
#include "VelmoraCaptureCore/views/setup/AppSetupWindowModel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    velmora::MemoryRelease::limitArenas();
    QApplication app(argc, argv);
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
