#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace velmora {

/// Settings for a part of the application that a test can give a file of its own.
class SettingsFile
{
public:
    SettingsFile() = delete;

    /// The INI file at path; the application's own settings when path is empty.
    static std::unique_ptr<QSettings> open(const QString &path);
};

} // namespace velmora
