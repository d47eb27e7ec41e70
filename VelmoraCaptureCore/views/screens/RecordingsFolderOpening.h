#pragma once

#include <QString>

namespace velmora {

/// Opens the recordings folder in the file manager, creating it (private to the user) when it is missing;
/// a folder that cannot be created is not reported. Never runs a command line.
void openRecordingsFolder(const QString &directory);

} // namespace velmora
