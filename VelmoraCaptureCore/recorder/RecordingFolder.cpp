/*
 * Maps URLs and names to files directly inside one folder, and lists, looks up, deletes and
 * creates them with POSIX calls that use lstat or AT_SYMLINK_NOFOLLOW, so no link inside the
 * folder is followed. Entries lists the folder once into a name-to-type hash and falls back to
 * RecordingFolder::entryType for each name when listing fails. ComparisonKeys caches the canonical
 * path of each parent folder so that later keys skip resolving it. removeRegularFile and
 * regularFiles open the folder once and address every name relative to that descriptor.
 */
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"

#include "Platform/StorageLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Owns a descriptor and closes it on destruction. Copying is deleted so the descriptor is closed
// only once, and a negative value means nothing is owned.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// O_DIRECTORY makes the open fail when the path is not a directory. It returns -1 on failure, and
// callers read errno at once, so no other call may run in between.
int openDirectory(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<QDateTime> modificationTime(const struct stat &status)
{
    // Truncates nanoseconds to milliseconds: tv_sec 10 with tv_nsec 999999999 gives 10999 ms.
    const qint64 milliseconds = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace

QString RecordingFolder::Removal::description() const
{
    // removed and missing both count as success in succeeded(), so neither carries a message.
    switch (outcome) {
    case Outcome::removed:
    case Outcome::missing:
        return {};
    case Outcome::notInFolder:
        return QStringLiteral("The file is not an audio file of the recordings folder.");
    case Outcome::notRegularFile:
        return QStringLiteral("The path does not name a regular file.");
    case Outcome::failed:
        // Turns the errno saved when the failure happened into the C library's message, in the
        // local encoding.
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
}

RecordingFolder::Entries::Entries(const RecordingFolder &folder)
    : m_folder(folder)
{
    // A missing folder leaves m_types empty and m_unlisted false, so every lookup answers missing
    // without touching the disk. Any other open failure switches to lookups by name.
    const int fd = openDirectory(folder.path());
    if (fd < 0) {
        m_unlisted = errno != ENOENT;
        return;
    }
    // On success fdopendir takes over fd and closedir releases it later. On failure fd is still
    // ours, hence the explicit close.
    DIR *directory = ::fdopendir(fd);
    if (!directory) {
        ::close(fd);
        m_unlisted = true;
        return;
    }
    // "." and ".." are stored too and end up as other, because they are directories.
    while (const dirent *entry = ::readdir(directory)) {
        EntryType type = EntryType::other;
        // A link reports DT_LNK and stays other, which keeps the no-follow rule.
        if (entry->d_type == DT_REG) {
            type = EntryType::regularFile;
        } else if (entry->d_type == DT_UNKNOWN) {
            // File systems that do not fill in the type.
            struct stat status
            {
            };
            // Works relative to the open directory's descriptor and does not follow links, so the
            // type matches what lstat would give for the name inside this folder.
            if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode))
                type = EntryType::regularFile;
        }
        m_types.insert(QFile::decodeName(entry->d_name), type);
    }
    ::closedir(directory);
}

RecordingFolder::EntryType RecordingFolder::Entries::entryType(const QString &name) const
{
    // When listing failed, each name costs a fresh lstat.
    if (m_unlisted)
        return m_folder.entryType(name);
    // A name absent from the listing is missing.
    return m_types.value(name, EntryType::missing);
}

// cleanPath gives childName a single spelling to compare against: "/data//rec/" becomes
// "/data/rec".
RecordingFolder::RecordingFolder(const QString &path)
    : m_path(QDir::cleanPath(path))
{
}

QString RecordingFolder::childName(const QUrl &url) const
{
    if (!url.isLocalFile() || !url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    const QString path = url.toLocalFile();
    // The slash after m_path keeps "/data/rec2/x" from matching the folder "/data/rec".
    if (!path.startsWith(m_path + u'/'))
        return {};
    const QString name = path.mid(m_path.size() + 1);
    // Exactly one component must remain: "sub/x.wav", ".", ".." and names containing NUL all give
    // an empty result.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u".." || name.contains(QChar(0)))
        return {};
    return name;
}

QString RecordingFolder::recordingFileName(const QUrl &url) const
{
    const QString name = childName(url);
    return isRecordingFileName(name) ? name : QString();
}

QString RecordingFolder::recordingFileNameOf(const QUrl &url) const
{
    // A direct child wins. Otherwise only the last component is kept, so the result always names a
    // file inside this folder: "/old/home/rec/mac-1.wav" gives "mac-1.wav".
    if (QString name = recordingFileName(url); !name.isEmpty())
        return name;
    if (!url.isLocalFile() || !url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    const QString path = url.toLocalFile();
    if (!path.startsWith(u'/') || path.contains(QChar(0)))
        return {};
    // "/a/../mac-1.wav" is rejected for its "..". The empty first component that the leading slash
    // produces is not rejected.
    const QStringList components = path.split(u'/');
    for (const QString &component : components)
        if (component == u"." || component == u"..")
            return {};
    // components is never empty, because splitting a non-empty string yields at least one part.
    return isRecordingFileName(components.last()) ? components.last() : QString();
}

bool RecordingFolder::isRecordingFileName(const QString &name)
{
    // "mac-.wav" has 8 characters and fails; "mac-1.wav" has 9 and passes. The test is
    // case-sensitive, so "mac-1.WAV" fails.
    return name.size() > 8 && name.startsWith(u"mac-") && name.endsWith(u".wav");
}

bool RecordingFolder::hasWavExtension(const QString &name)
{
    // dot > 0 rules out ".wav" and names without a dot (-1). "a.b.WAV" passes.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && name.mid(dot + 1).compare(u"wav", Qt::CaseInsensitive) == 0;
}

RecordingFolder::EntryType RecordingFolder::entryType(const QString &name) const
{
    struct stat status
    {
    };
    // Because this is lstat, a link is other even when its target is a regular file. Errors other
    // than ENOENT, such as EACCES, give other rather than missing.
    if (::lstat(QFile::encodeName(filePath(name)).constData(), &status) != 0)
        return errno == ENOENT ? EntryType::missing : EntryType::other;
    return S_ISREG(status.st_mode) ? EntryType::regularFile : EntryType::other;
}

RecordingFolder::Removal RecordingFolder::removeRegularFile(const QString &name) const
{
    using Outcome = Removal::Outcome;
    // Names with a slash, or equal to "." or "..", never reach the file system.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return { Outcome::notInFolder, 0 };
    // The stat and the unlink below both go through this one descriptor, so both act on the same
    // directory even if the folder's path is renamed in between.
    const FileDescriptor folder(openDirectory(m_path));
    if (!folder.isValid())
        return errno == ENOENT ? Removal { Outcome::missing, 0 } : Removal { Outcome::failed, errno };
    const QByteArray native = QFile::encodeName(name);
    struct stat status
    {
    };
    if (::fstatat(folder.get(), native.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Removal { Outcome::missing, 0 } : Removal { Outcome::failed, errno };
    if (!S_ISREG(status.st_mode))
        return { Outcome::notRegularFile, 0 };
    // unlinkat removes the name itself: should it have become a link since the test, the link goes and its
    // target stays; a directory fails with EISDIR.
    if (::unlinkat(folder.get(), native.constData(), 0) != 0)
        return errno == ENOENT ? Removal { Outcome::missing, 0 } : Removal { Outcome::failed, errno };
    return { Outcome::removed, 0 };
}

RecordingFolder::Removal RecordingFolder::removeRecordingFile(const QUrl &url) const
{
    // Only direct children with recorder names pass. Anything else is notInFolder without a disk
    // access.
    const QString name = recordingFileName(url);
    if (name.isEmpty())
        return { Removal::Outcome::notInFolder, 0 };
    return removeRegularFile(name);
}

std::optional<std::vector<RecordingFolder::Item>> RecordingFolder::regularFiles() const
{
    const FileDescriptor folder(openDirectory(m_path));
    if (!folder.isValid())
        return std::nullopt;
    // closedir closes the descriptor that fdopendir took, and folder's destructor closes its own.
    // The duplicate gives each its own descriptor, and the original stays open for fstatat.
    const int listingFd = ::dup(folder.get());
    if (listingFd < 0)
        return std::nullopt;
    DIR *directory = ::fdopendir(listingFd);
    if (!directory) {
        ::close(listingFd);
        return std::nullopt;
    }
    std::vector<Item> items;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status
        {
        };
        // Entries that vanish between readdir and fstatat, as well as links, directories and other
        // types, are skipped without error.
        if (::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        items.push_back({ QFile::decodeName(entry->d_name), int64_t(status.st_size), modificationTime(status) });
    }
    ::closedir(directory);
    return items;
}

void RecordingFolder::create() const
{
    try {
        StorageLocations::createPrivateFolder(m_path);
    } catch (const StorageLocations::FolderError &error) {
        // Keeps the error code but uses only the last path component as the message.
        throw std::system_error(error.code(), QFileInfo(error.path()).fileName().toStdString());
    }
}

QString RecordingFolder::comparisonKey(const QUrl &url)
{
    // Non-file URLs compare by their fully encoded text.
    if (!url.isLocalFile())
        return url.toString(QUrl::FullyEncoded);
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QFileInfo file(path);
    // canonicalFilePath resolves every link and is empty when the file does not exist.
    if (const QString canonical = file.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    // A file that is gone: resolve the folder it was in.
    if (const QString folder = QFileInfo(file.path()).canonicalFilePath(); !folder.isEmpty())
        return folder == u"/" ? u'/' + file.fileName() : folder + u'/' + file.fileName();
    // When even the folder cannot be resolved, the cleaned path is the key.
    return path;
}

QString RecordingFolder::ComparisonKeys::operator()(const QUrl &url)
{
    if (!url.isLocalFile())
        return url.toString(QUrl::FullyEncoded);
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QFileInfo file(path);
    // A link needs comparisonKey's full resolution, which follows it to its target instead of
    // keying it by its own location.
    if (file.isSymLink())
        return comparisonKey(url);
    // The cache is keyed by the parent path as cleaned. An empty canonical result is cached as
    // well, so a folder that cannot be resolved is not retried for later files in it.
    auto folder = m_folders.constFind(file.path());
    if (folder == m_folders.constEnd())
        folder = m_folders.insert(file.path(), QFileInfo(file.path()).canonicalFilePath());
    // Falls back to the cleaned path, as comparisonKey does.
    if (folder->isEmpty())
        return path;
    // Special-cases the root so that "/" and "x" give "/x", not "//x".
    return *folder == u"/" ? u'/' + file.fileName() : *folder + u'/' + file.fileName();
}

} // namespace velmora
