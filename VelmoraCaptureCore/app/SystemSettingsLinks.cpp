/*
 * Works out which desktop settings programs can open a pane and starts one of them. table() lists
 * each pane's entries, and each entry is tagged with the desktop names it belongs to. candidates()
 * matches those tags against the colon-separated $XDG_CURRENT_DESKTOP and returns the programs in
 * try order. canOpen() and open() both read the environment and walk that order: canOpen() caches
 * its answer under a lock, and open() starts the first program it can resolve, detached and with
 * its argument list.
 */
#include "VelmoraCaptureCore/app/SystemSettingsLinks.h"

#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>

namespace velmora {

namespace {

struct Entry
{
    /// Lower-case desktop names this program belongs to; empty for a desktop-neutral program.
    QStringList desktops;
    SystemSettingsLinks::Program program;
};

// A running desktop that matches any one of these names gets the GNOME-family programs.
// candidates() also checks all six lists to decide whether the running desktop is known at all.
const QStringList gnome { QStringLiteral("gnome"), QStringLiteral("unity"), QStringLiteral("ubuntu"),
    QStringLiteral("budgie"), QStringLiteral("pantheon") };
const QStringList kde { QStringLiteral("kde") };
const QStringList xfce { QStringLiteral("xfce") };
const QStringList cinnamon { QStringLiteral("x-cinnamon"), QStringLiteral("cinnamon") };
const QStringList mate { QStringLiteral("mate") };
const QStringList lxqt { QStringLiteral("lxqt") };

// Entries are listed in the order they are tried among themselves, and an entry with empty
// desktops is neutral. Only the audio panes have a neutral entry. loginItems lists two GNOME
// programs, so whichever one comes first and is installed wins.
QList<Entry> table(SystemSettingsPane pane)
{
    using P = SystemSettingsLinks::Program;
    switch (pane) {
    case SystemSettingsPane::microphone:
    case SystemSettingsPane::systemAudioRecording:
        return {
            { gnome, P { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") } } },
            { kde, P { QStringLiteral("systemsettings"), { QStringLiteral("kcm_pulseaudio") } } },
            { cinnamon, P { QStringLiteral("cinnamon-settings"), { QStringLiteral("sound") } } },
            { mate, P { QStringLiteral("mate-volume-control"), {} } },
            { lxqt, P { QStringLiteral("pavucontrol-qt"), {} } },
            { {}, P { QStringLiteral("pavucontrol"), {} } },
        };
    case SystemSettingsPane::notifications:
        return {
            { gnome, P { QStringLiteral("gnome-control-center"), { QStringLiteral("notifications") } } },
            { kde, P { QStringLiteral("systemsettings"), { QStringLiteral("kcm_notifications") } } },
            { xfce, P { QStringLiteral("xfce4-notifyd-config"), {} } },
            { cinnamon, P { QStringLiteral("cinnamon-settings"), { QStringLiteral("notifications") } } },
            { mate, P { QStringLiteral("mate-notification-properties"), {} } },
        };
    case SystemSettingsPane::loginItems:
        return {
            { gnome, P { QStringLiteral("gnome-session-properties"), {} } },
            { gnome, P { QStringLiteral("gnome-tweaks"), {} } },
            { kde, P { QStringLiteral("systemsettings"), { QStringLiteral("kcm_autostart") } } },
            { xfce, P { QStringLiteral("xfce4-session-settings"), {} } },
            { cinnamon, P { QStringLiteral("cinnamon-session-properties"), {} } },
            { mate, P { QStringLiteral("mate-session-properties"), {} } },
            { lxqt, P { QStringLiteral("lxqt-config-session"), {} } },
        };
    }
    // Reached only for a pane value outside the enum's cases. The empty list makes canOpen() false
    // and makes open() start nothing.
    return {};
}

} // namespace

QList<SystemSettingsLinks::Program> SystemSettingsLinks::candidates(SystemSettingsPane pane, const QString &desktop)
{
    QStringList running;
    // The variable may hold several names, e.g. "ubuntu:GNOME" gives running = {"ubuntu",
    // "gnome"}. Empty pieces, such as those from a trailing colon, are dropped, and names are
    // lower-cased to match the table.
    for (const QString &name : desktop.split(u':', Qt::SkipEmptyParts))
        running.append(name.trimmed().toLower());
    const QList<Entry> entries = table(pane);
    const auto fits = [&running](const Entry &entry) {
        for (const QString &name : entry.desktops)
            if (running.contains(name))
                return true;
        return false;
    };
    // A desktop of the table with no program of its own for this pane gets the neutral ones only.
    bool known = false;
    // known turns true when any running name appears in any of the six lists, even if this pane
    // has no entry for that desktop. For example, "LXQt" is known, and notifications have no lxqt
    // entry and no neutral entry, so that pane gets no program at all.
    for (const QStringList *desktops : { &gnome, &kde, &xfce, &cinnamon, &mate, &lxqt })
        for (const QString &name : *desktops)
            known = known || running.contains(name);

    QList<Program> programs;
    // The first pass takes the running desktop's entries. For an unknown desktop it takes every
    // desktop-specific entry instead. For example, desktop "Foo" on microphone gives
    // gnome-control-center, systemsettings, cinnamon-settings, mate-volume-control and
    // pavucontrol-qt, in that order.
    for (const Entry &entry : entries)
        if (fits(entry) || (!known && !entry.desktops.isEmpty()))
            programs.append(entry.program);
    // The second pass appends neutral entries last, so they are tried only after the desktop's own
    // programs.
    for (const Entry &entry : entries)
        if (entry.desktops.isEmpty())
            programs.append(entry.program);
    return programs;
}

bool SystemSettingsLinks::canOpen(SystemSettingsPane pane)
{
    const QString desktop = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"));
    // The key joins pane number, desktop and PATH with newlines. A change to either variable
    // therefore leads to a fresh search, while the same three values reuse the stored answer.
    const QString key = QString::number(int(pane)) + u'\n' + desktop + u'\n' + QString::fromLocal8Bit(qgetenv("PATH"));
    // Function-local statics are initialised once even across threads. The lock guards only the
    // hash, not the search below.
    static std::mutex lock;
    static QHash<QString, bool> known;
    {
        std::lock_guard guard(lock);
        if (const auto found = known.constFind(key); found != known.constEnd())
            return *found;
    }
    // The search runs outside the lock, so two threads may search the same key at once; the later
    // insert overwrites the earlier one.
    bool installed = false;
    for (const Program &program : candidates(pane, desktop))
        installed = installed || !QStandardPaths::findExecutable(program.name).isEmpty();
    std::lock_guard guard(lock);
    known.insert(key, installed);
    return installed;
}

bool SystemSettingsLinks::open(SystemSettingsPane pane)
{
    // open() re-reads the desktop and resolves paths anew instead of using canOpen()'s cache. It
    // can therefore return false after canOpen() said true.
    for (const Program &program : candidates(pane, QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")))) {
        const QString path = QStandardPaths::findExecutable(program.name);
        if (path.isEmpty())
            continue;
        // The resolved path is started with program.arguments as its argument list, and it
        // outlives this process. If the start fails, the next candidate is tried.
        if (QProcess::startDetached(path, program.arguments))
            return true;
    }
    return false;
}

} // namespace velmora
