// Starts like the application does with respect to the single instance: the running instance prints
// "primary" and then one "activated" line per Activate call; a second start asks the running one to show
// itself and exits with 0 when it answered.
#include "Platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    velmora::SingleInstance instance;
    if (!instance.tryBecomePrimary())
        return velmora::SingleInstance::activateRunning() ? 0 : 1;
    QObject::connect(&instance, &velmora::SingleInstance::activated, [] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    std::printf("primary lock=%d\n", int(instance.holdsLock()));
    std::fflush(stdout);
    return application.exec();
}
