#pragma once

#include "VelmoraCaptureCore/diagnostics/SetupStatus.h"

#include "Platform/GlobalShortcut.h"

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

/// The application's named global shortcuts. Each name's combination is kept in the settings under
/// "KeyboardShortcuts/<name>" as portable key text ("Ctrl+Shift+V"); no name has a default. A name's
/// combination is registered with the system (grabbed) while a key-up handler exists for it. The
/// recorder control of the settings and setup screens records into the same names. GUI thread only.
class KeyboardShortcuts final : public QObject
{
    Q_OBJECT

public:
    /// The one shortcut that starts and ends visits.
    static inline const QString toggleVisit = QStringLiteral("toggleVisit");
    static inline const QString settingsGroup = QStringLiteral("KeyboardShortcuts");

    /// settingsFile: an INI file to keep the combinations in; empty for the application's own settings.
    explicit KeyboardShortcuts(QString settingsFile = {}, QObject *parent = nullptr);
    ~KeyboardShortcuts() override;

    /// The application's instance.
    static KeyboardShortcuts &shared();

    /// Calls handler each time name's combination is released, from now on (also after it changes).
    void onKeyUp(const QString &name, std::function<void()> handler);

    /// The combination stored for name; none when nothing is recorded or the stored text is unreadable.
    std::optional<QKeyCombination> shortcut(const QString &name) const;
    /// The combination as the user reads it; empty when none is stored.
    QString displayText(const QString &name) const;
    /// Whether name's stored combination is grabbed now (false when none is stored, nothing listens for
    /// it, another application holds it, or the session has no X11).
    bool isRegistered(const QString &name) const;
    /// pending when nothing is stored, satisfied when the stored combination is registered, else waiting.
    SetupStatus setupStatus(const QString &name) const;

    /// The combination a key press records, or none for a press that cannot be a global shortcut: a
    /// lone modifier, a key no keyboard types, or a key without Ctrl, Alt or Super (which would take that
    /// key away from every application), function keys excepted.
    static std::optional<QKeyCombination> recordable(QKeyCombination pressed);
    /// Stores combination for name (none forgets it) and registers it again when a handler listens.
    void setShortcut(const QString &name, std::optional<QKeyCombination> combination);
    void clear(const QString &name) { setShortcut(name, std::nullopt); }

signals:
    /// name's combination or its registration changed.
    void shortcutChanged(const QString &name);

private:
    struct Entry
    {
        std::vector<std::function<void()>> handlers;
        std::unique_ptr<GlobalShortcut> grab;
    };

    void registerWithSystem(const QString &name, Entry &entry);

    QString m_settingsFile;
    std::map<QString, Entry> m_entries;
};

} // namespace velmora
