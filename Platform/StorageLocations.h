#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <system_error>

namespace velmora {

/// The two folders that hold audio: the recordings folder (every capture file, every mix and the
/// recordings index) and the mixing folder, where a mix is written in full before it is moved beside its
/// sources. Both lie under $XDG_DATA_HOME/VelmoraCapture, so the move is a rename on one file system,
/// unless the recordings folder is a link to another one (then NoReplaceMove copies).
/// Folders are local paths; every operation may run on any thread.
class StorageLocations
{
public:
    /// A folder could not be created; carries the system's error.
    class FolderError : public std::runtime_error
    {
    public:
        FolderError(QString path, int errorNumber);
        const QString &path() const { return m_path; }
        std::error_code code() const { return m_code; }
        /// The user-facing text, with the system's own message.
        QString message() const;

    private:
        QString m_path;
        std::error_code m_code;
    };

    StorageLocations() = delete;

    /// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
    static QString applicationSupportFolderURL();

    static QString recordingsFolderURL();
    /// Creates the recordings folder and any missing parents (0700, whatever the umask); throws FolderError.
    static QString recordingsFolder();

    static QString mixingFolderURL();
    /// As recordingsFolder(), for the mixing folder.
    static QString mixingFolder();

    /// Removes the mixing folder and everything in it without following symbolic links: a link, as the
    /// folder or inside it, is removed as a link. Every failure is ignored.
    static void removeMixingFolder();

    /// Creates path and any missing parents, each new folder 0700 whatever the umask; throws FolderError.
    static QString createPrivateFolder(const QString &path);

    static const QStringList &retiredDefaultsKeys();
    /// Removes each retired key that store holds; a store holding none is not written.
    static void removeRetiredDefaults(QSettings &store);
    /// As above, on the application's own settings.
    static void removeRetiredDefaults();
};

} // namespace velmora
