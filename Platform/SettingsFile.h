#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

/// Settings for a part of the application that a test can give a file of its own.
class SettingsFile
{
public:
    SettingsFile() = delete;

    /// The INI file at path; the application's own settings when path is empty.
    static std::unique_ptr<QSettings> open(const QString &path);
    /// The text stored under a key of the [General] group in the INI file at path, read from the file
    /// itself; none when the file or the key is not there.
    static std::optional<QString> storedValue(const QString &path, const QString &key);
    /// Whether what lies at path can be read as a settings file: a file that opens, or nothing at all.
    static bool isReadable(const QString &path);
    /// Sets a key of the [General] group in the INI file at path to text (a plain word), or takes it out
    /// (none), leaving every other line as it stands, and replaces the file in one step, synced to disk.
    /// Answers whether the file now holds what was asked. Writes nothing where isReadable() is false.
    static bool storeValue(const QString &path, const QString &key, const std::optional<QString> &text);
};

} // namespace velmora
