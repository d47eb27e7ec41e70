#include "Platform/NoReplaceMove.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    /// Closes now; answers the error a delayed write reports at close, or 0.
    int close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

/// 0, EEXIST when something is at to, EXDEV across file systems, or the error.
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot refuse to replace in a rename: a hard link never replaces.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

int copyContents(int in, int out)
{
    std::array<char, 256 * 1024> buffer {};
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return errno;
            done += put;
        }
    }
}

/// Copies in to out and flushes out to the disk: 0 or the error.
int copyAndFlush(int in, int out)
{
    // The copy is private whatever the umask, as every audio file is.
    if (::fchmod(out, 0600) != 0)
        return errno;
    if (const int error = copyContents(in, out); error != 0)
        return error;
    return ::fsync(out) == 0 ? 0 : errno;
}

/// Gives the nameless file open as fd the name to; never replaces.
int linkNameless(int fd, const QByteArray &to)
{
    // Through /proc, which needs no privilege, unlike AT_EMPTY_PATH.
    std::array<char, 64> path {};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path.data(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    int error = errno;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        if (::linkat(fd, "", AT_FDCWD, to.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        error = errno;
    }
    return error;
}

int copyNameless(int in, const QByteArray &folder, const QByteArray &to)
{
    Descriptor out(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!out.isValid())
        return errno;
    if (const int error = copyAndFlush(in, out.get()); error != 0)
        return error;
    return linkNameless(out.get(), to);
}

int copyUnderPrivateName(int in, const QString &folder, const QString &to)
{
    const QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(to).fileName() + u'.'
        + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".partial"));
    Descriptor out(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.isValid())
        return errno;
    int error = copyAndFlush(in, out.get());
    if (const int closing = out.close(); error == 0)
        error = closing;
    if (error == 0)
        error = renameWithoutReplacing(temporary, QFile::encodeName(to));
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}

bool cannotHoldNamelessFiles(int error)
{
    // EISDIR from kernels that predate O_TMPFILE, which then read it as O_DIRECTORY.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

} // namespace

QString NoReplaceMove::privateCopyTarget(const QString &name)
{
    // As copyUnderPrivateName names its copies; QUuid's Id128 text is lower case.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.(.+)\\.[0-9a-f]{32}\\.partial")),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}

int NoReplaceMove::move(const QString &from, const QString &to, Copy copy)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    if (const int error = renameWithoutReplacing(source, destination); error != EXDEV)
        return error;

    Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!in.isValid())
        return errno;
    const QString folder = QFileInfo(to).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    int error = copy == Copy::nameless ? copyNameless(in.get(), nativeFolder, destination) : EOPNOTSUPP;
    if (cannotHoldNamelessFiles(error)) {
        if (::lseek(in.get(), 0, SEEK_SET) != 0)
            return errno;
        error = copyUnderPrivateName(in.get(), folder, to);
    }
    if (error != 0)
        return error;

    const Descriptor folderFd(::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.isValid())
        ::fsync(folderFd.get());
    // The file is whole under its new name; a source that cannot go is only a leftover copy.
    ::unlink(source.constData());
    return 0;
}

} // namespace velmora
