#include "Platform/SettingsFile.h"

namespace velmora {

std::unique_ptr<QSettings> SettingsFile::open(const QString &path)
{
    if (path.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace velmora
