// Times one launch of the application model as the application runs it: from the top of main, through
// the factory and the launch routine's synchronous steps, over the recordings folder of $XDG_DATA_HOME.
// The session restore, delivery and the account reload run later on the event loop (they wait on the
// keychain and the network) and are not counted.
//
//   velmora-launch --prepare    writes 1000 pending visits into the recordings folder
//   velmora-launch              prints "launch-ms <milliseconds>"
#include "Platform/StorageLocations.h"
#include "VelmoraCaptureCore/app/AppModel.h"
#include "bench/PendingRecordings.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const auto begun = std::chrono::steady_clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--prepare") == 0) {
        velmora::bench::writePendingVisits(velmora::StorageLocations::recordingsFolderURL());
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("VelmoraCapture"));
    const std::unique_ptr<velmora::AppModel> model = velmora::AppModel::make({});
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begun;
    std::printf("launch-ms %.1f\n", elapsed.count());
    return 0;
}
