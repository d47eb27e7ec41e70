#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

/// The application's settings file, which a test can give a path of its own. It is written only through
/// storeValues(), never through QSettings: QSettings replaces the file with a copy whose failed write it
/// does not notice, so that a full disk leaves the file empty. What the application wrote is read back with
/// storedValue(), from the file itself.
class SettingsFile
{
public:
    SettingsFile() = delete;

    /// Keys and the text each is set to, or none to take it out. A key names its group before a slash,
    /// as QSettings does: "KeyboardShortcuts/toggleVisit"; one without a slash is in [General].
    using Values = std::vector<std::pair<QString, std::optional<QString>>>;

    /// The INI file at path, to be read; the application's own settings when path is empty.
    static std::unique_ptr<const QSettings> open(const QString &path);
    /// path itself, or the application's own settings file when it is empty.
    static QString fileName(const QString &path);
    /// The text stored under key in the INI file at path, as QSettings reads a string, read from the file
    /// itself; none when the file or the key is not there, or the key holds something other than one string.
    static std::optional<QString> storedValue(const QString &path, const QString &key);
    /// Whether what lies at path can be read as a settings file: a file that opens, or nothing at all.
    static bool isReadable(const QString &path);
    /// Sets each key in the INI file at path to its text, written as QSettings writes a string, or takes it
    /// out, leaving every other line as it stands, and replaces the file in one step once all of it is on
    /// disk. Answers whether the file now holds what was asked. Writes nothing where isReadable() is false;
    /// where the file cannot be written whole (a full disk), it stays as it was.
    static bool storeValues(const QString &path, const Values &values);
    static bool storeValue(const QString &path, const QString &key, const std::optional<QString> &text)
    {
        return storeValues(path, { { key, text } });
    }
};

} // namespace velmora
