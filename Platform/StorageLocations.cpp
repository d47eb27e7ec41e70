#include "Platform/StorageLocations.h"

#include "Platform/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velmora {

namespace {

QString folderUnderSupport(const char *relative)
{
    return QDir::cleanPath(StorageLocations::applicationSupportFolderURL() + u'/' + QLatin1String(relative));
}

constexpr const char *hiddenMixingFolderName = ".Mixing";

std::optional<dev_t> deviceOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status.st_dev;
}

/// The file system a folder that may not exist yet will be made on: that of its nearest existing parent.
std::optional<dev_t> deviceOfNearest(QString path)
{
    for (;;) {
        if (const std::optional<dev_t> device = deviceOf(path))
            return device;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
}

} // namespace

// Like mkdir -p, except that every folder it makes is private: mkdir's mode is cut by the umask, so the
// mode is set again right after, before anything can be put inside.
QString StorageLocations::createPrivateFolder(const QString &path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += u'/' + part;
        const QByteArray native = QFile::encodeName(prefix);
        struct stat status
        {
        };
        if (::stat(native.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                throw StorageLocations::FolderError(path, ENOTDIR);
            continue;
        }
        if (::mkdir(native.constData(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST && ::stat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode))
                continue;
            throw StorageLocations::FolderError(path, error);
        }
        if (::chmod(native.constData(), 0700) != 0)
            throw StorageLocations::FolderError(path, errno);
    }
    return path;
}

namespace {

/// Which mount a directory lies on: its file system, and the mount itself, since a folder bound from the
/// same disk has the same device.
struct MountIdentity
{
    dev_t device = 0;
    std::optional<uint64_t> mount;

    bool sameAs(const MountIdentity &other) const
    {
        return device == other.device && (!mount || !other.mount || *mount == *other.mount);
    }
};

std::optional<MountIdentity> mountOf(int directoryFd)
{
    struct statx status
    {
    };
    if (::statx(directoryFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &status) != 0)
        return std::nullopt;
    MountIdentity identity;
    identity.device = ::makedev(status.stx_dev_major, status.stx_dev_minor);
    if (status.stx_mask & STATX_MNT_ID)
        identity.mount = status.stx_mnt_id;
    return identity;
}

// Empties the directory open as directoryFd, never leaving it through a link or a mount point: entries
// are examined and opened relative to their parent's descriptor with O_NOFOLLOW, and a folder on another
// mount than `own` is left with everything in it.
void removeContents(int directoryFd, const MountIdentity &own)
{
    std::vector<std::string> names;
    const int listingFd = ::dup(directoryFd);
    if (listingFd < 0)
        return;
    DIR *directory = ::fdopendir(listingFd);
    if (!directory) {
        ::close(listingFd);
        return;
    }
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);

    for (const std::string &name : names) {
        struct stat status
        {
        };
        if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(status.st_mode)) {
            ::unlinkat(directoryFd, name.c_str(), 0);
            continue;
        }
        const int childFd = ::openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0)
            continue;
        // Judged on the folder as opened, so a mount made between the look and the descent is seen too.
        const std::optional<MountIdentity> child = mountOf(childFd);
        const bool ours = child && child->sameAs(own);
        if (ours)
            removeContents(childFd, own);
        ::close(childFd);
        if (ours)
            ::unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR);
    }
}

/// Removes the folder name in parentFd with everything in it; a link or a file by that name goes as itself.
/// A folder that is itself mounted there is left whole, as a mount inside it is.
void removeFolder(int parentFd, const char *name)
{
    const int folderFd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        // Not a directory of its own: a link (removed as a link) or a stray file; or nothing there.
        if (errno == ELOOP || errno == ENOTDIR)
            ::unlinkat(parentFd, name, 0);
        return;
    }
    const std::optional<MountIdentity> own = mountOf(folderFd);
    const std::optional<MountIdentity> parent = mountOf(parentFd);
    const bool ours = own && parent && own->sameAs(*parent);
    if (ours)
        removeContents(folderFd, *own);
    ::close(folderFd);
    if (ours)
        ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

/// As removeFolder, for the folder at path; the folders on the way to it are followed, links included.
void removeFolderAt(const QString &path)
{
    const QFileInfo folder(path);
    const int parentFd = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return;
    removeFolder(parentFd, QFile::encodeName(folder.fileName()).constData());
    ::close(parentFd);
}

} // namespace

// The folder by its name alone, like message(): the text may reach an issue, and a full path carries the
// user's name.
StorageLocations::FolderError::FolderError(QString path, int errorNumber)
    : std::runtime_error("could not create the folder " + QFileInfo(path).fileName().toStdString() + ": "
        + std::generic_category().message(errorNumber))
    , m_path(std::move(path))
    , m_code(errorNumber, std::generic_category())
{
}

QString StorageLocations::FolderError::message() const
{
    return QStringLiteral("The folder “%1” could not be created: %2.")
        .arg(QFileInfo(m_path).fileName(), QString::fromLocal8Bit(m_code.message()));
}

QString StorageLocations::applicationSupportFolderURL()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // Relative values are invalid and must be ignored.
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        return QDir::cleanPath(dataHome);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString StorageLocations::recordingsFolderURL()
{
    return folderUnderSupport("VelmoraCapture/Recordings");
}

QString StorageLocations::recordingsFolder()
{
    return createPrivateFolder(recordingsFolderURL());
}

QString StorageLocations::mixingFolderURL()
{
    return folderUnderSupport("VelmoraCapture/Mixing");
}

QString StorageLocations::mixingFolder()
{
    return createPrivateFolder(mixingFolderURL());
}

QString StorageLocations::hiddenMixingFolderURL(const QString &recordingsFolder)
{
    return QDir::cleanPath(recordingsFolder + u'/' + QLatin1String(hiddenMixingFolderName));
}

// Staged on the data home's disk, a mix bound for a recordings folder on another disk would need room
// where a visit's free-space check (made on the recordings folder) never looks, and its commit would be a
// copy.
QString StorageLocations::mixingFolderURL(const QString &recordingsFolder)
{
    const std::optional<dev_t> recordings = deviceOf(recordingsFolder);
    if (recordings && recordings != deviceOfNearest(mixingFolderURL()))
        return hiddenMixingFolderURL(recordingsFolder);
    return mixingFolderURL();
}

QString StorageLocations::mixingFolder(const QString &recordingsFolder)
{
    return createPrivateFolder(mixingFolderURL(recordingsFolder));
}

void StorageLocations::removeMixingFolder(const QString &recordingsFolder)
{
    removeFolderAt(mixingFolderURL());
    // Followed: the recordings folder is the link to the other disk. What is inside it is not.
    const int recordingsFd
        = ::open(QFile::encodeName(recordingsFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (recordingsFd < 0)
        return;
    removeFolder(recordingsFd, hiddenMixingFolderName);
    ::close(recordingsFd);
}

const QStringList &StorageLocations::retiredDefaultsKeys()
{
    static const QStringList keys { QStringLiteral("noteTemplateSelection"),
        QStringLiteral("noteTemplateKnownDefaults") };
    return keys;
}

void StorageLocations::removeRetiredDefaults(const QSettings &store)
{
    SettingsFile::Values removals;
    for (const QString &key : retiredDefaultsKeys()) {
        if (store.contains(key))
            removals.emplace_back(key, std::nullopt);
    }
    // A settings file that cannot take it now keeps them until a later launch.
    if (!removals.empty())
        SettingsFile::storeValues(store.fileName(), removals);
}

void StorageLocations::removeRetiredDefaults()
{
    removeRetiredDefaults(*SettingsFile::open({}));
}

} // namespace velmora
