#include "VelmoraCapture/CaptureMenuBarScene.h"

#include "VelmoraCaptureCore/app/AppModel.h"
#include "VelmoraCaptureCore/views/popover/AppPopoverModel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("VelmoraCapture"));
    QApplication::setDesktopFileName(QStringLiteral("co.velmora.VelmoraCapture"));
    QApplication::setQuitOnLastWindowClosed(false);

    // The single-instance lock belongs here, before the model is built; a second start's Activate
    // reaches the scene through AppModel::activationRequested.
    velmora::AppModel &model = velmora::AppModel::shared();
    velmora::AppPopoverModel popoverModel(model);
    velmora::CaptureMenuBarScene scene(popoverModel);
    return app.exec();
}
