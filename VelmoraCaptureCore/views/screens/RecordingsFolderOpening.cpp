#include "VelmoraCaptureCore/views/screens/RecordingsFolderOpening.h"

#include "Platform/StorageLocations.h"

#include <QDesktopServices>
#include <QUrl>

namespace velmora {

void openRecordingsFolder(const QString &directory)
{
    try {
        StorageLocations::createPrivateFolder(directory);
    } catch (const std::exception &) {
        // Opening shows what there is; the failure to create it is not the user's concern here.
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(directory));
}

} // namespace velmora
