#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace velmora {

/// A failed change of the autostart entry; description() is the system's wording.
class XdgAutostartError : public std::runtime_error
{
public:
    explicit XdgAutostartError(const QString &description)
        : std::runtime_error(description.toStdString())
        , m_description(description)
    {
    }
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

/// Starting at login through the XDG autostart folder ($XDG_CONFIG_HOME/autostart): the application
/// starts at login while its desktop entry there exists and is not Hidden=true.
class XdgAutostart
{
public:
    static inline const QString entryFileName = QStringLiteral("co.velmora.VelmoraCapture.desktop");

    /// Cheap. folder empty = $XDG_CONFIG_HOME/autostart (~/.config/autostart); executable empty = this
    /// program's path.
    explicit XdgAutostart(QString folder = {}, QString executable = {});

    QString folder() const { return m_folder; }
    QString entryPath() const;

    /// The entry exists as a readable file and does not say Hidden=true.
    bool isEnabled() const;
    /// Enabled: writes the entry atomically (creating the folder). Disabled: removes it. Throws
    /// XdgAutostartError with the system's description when that fails.
    void setEnabled(bool enabled) const;

    /// The text written for the entry.
    QString desktopEntry() const;
    /// One Exec= value for a program and its arguments, quoted by the Desktop Entry rules.
    static QString execValue(const QStringList &arguments);
    /// The arguments an Exec= value stands for, as a launcher reads them; empty when it is malformed.
    static QStringList execArguments(const QString &value);

private:
    QString m_folder;
    QString m_executable;
};

} // namespace velmora
