#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velmora::test {

/// A small file system of its own mounted on a folder for as long as it lives, filled to its last byte once
/// the test has put there what it needs, so that the files already there stay in sight. Needs the privilege
/// to mount, as tests run as root have.
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "mode=0700,size=256k") == 0;
    }
    ~FullFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    bool isValid() const { return m_mounted; }
    static constexpr const char *unavailable = "no file system of its own can be mounted here";

    /// Takes every byte left; answers whether the file system then said it had no more.
    bool fill()
    {
        const int fd = ::open(filler().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        ssize_t written = 0;
        do {
            written = ::write(fd, block.constData(), block.size());
        } while (written > 0);
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    /// Gives the space back.
    bool free() { return ::unlink(filler().constData()) == 0; }

private:
    QByteArray filler() const { return m_folder + "/filler"; }

    QByteArray m_folder;
    bool m_mounted = false;
};

} // namespace velmora::test
