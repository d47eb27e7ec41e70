#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <system_error>

namespace velmora {

/// The two folders that hold audio: the recordings folder (every capture file, every mix and the
/// recordings index) and the mixing folder, where a mix is written in full before it is moved beside its
/// sources. Both lie under $XDG_DATA_HOME/VelmoraCapture, so the move is a rename on one file system; a
/// recordings folder that is a link to another file system gets a hidden mixing folder of its own, so that
/// the move stays a rename there too and a mix never needs room on the other disk.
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

    /// The mixing folder for mixes bound for recordingsFolder: mixingFolderURL(), unless recordingsFolder
    /// exists on another file system (its links followed); then hiddenMixingFolderURL(recordingsFolder).
    /// Creates nothing.
    static QString mixingFolderURL(const QString &recordingsFolder);
    /// As mixingFolder(), for the mixing folder of recordingsFolder.
    static QString mixingFolder(const QString &recordingsFolder);
    /// The private hidden folder inside recordingsFolder that holds its mixes while the recordings folder
    /// lies on another file system than the data home.
    static QString hiddenMixingFolderURL(const QString &recordingsFolder);

    /// Removes the mixing folder and the hidden one inside recordingsFolder, with everything in them,
    /// without following symbolic links: a link, as a mixing folder or inside one, is removed as a link;
    /// and without descending through a mount point: a folder mounted inside one, or a mixing folder that
    /// is itself mounted where it lies, keeps what it holds. Every failure is ignored.
    static void removeMixingFolder(const QString &recordingsFolder = recordingsFolderURL());

    /// Creates path and any missing parents, each new folder 0700 whatever the umask; throws FolderError.
    static QString createPrivateFolder(const QString &path);

    static const QStringList &retiredDefaultsKeys();
    /// Removes each retired key from the file that store reads, through SettingsFile; a store holding none
    /// is not written. store itself is only read.
    static void removeRetiredDefaults(const QSettings &store);
    /// As above, on the application's own settings.
    static void removeRetiredDefaults();
};

} // namespace velmora
