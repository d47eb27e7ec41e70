#include "support/Services.h"

#include <QApplication>

#include <gtest/gtest.h>

// The recorder and the grab meet on a real X server: inside the test services these tests use Qt's xcb
// platform instead of the offscreen one the other view areas use.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (velmora::test::servicesRunning() && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("VelmoraCapture"));
    return RUN_ALL_TESTS();
}
