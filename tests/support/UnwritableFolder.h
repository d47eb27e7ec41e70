#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velmora::test {

/// A folder that nothing can be written in, root included, until lifted: a read-only mount of itself, or
/// a small file system of its own filled to the last byte (what it held before is out of sight then).
/// Needs the privilege to mount, as tests run as root have.
class UnwritableFolder
{
public:
    enum class Cause { readOnly, full };

    UnwritableFolder(const QString &folder, Cause cause)
        : m_folder(QFile::encodeName(folder))
        , m_cause(cause)
    {
        const char *path = m_folder.constData();
        if (cause == Cause::readOnly) {
            m_mounted = ::mount(path, path, nullptr, MS_BIND, nullptr) == 0;
            m_blocked = m_mounted && ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            return;
        }
        m_mounted = ::mount("tmpfs", path, "tmpfs", 0, "mode=0700,size=64k") == 0;
        m_blocked = m_mounted && fill();
    }
    ~UnwritableFolder()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    bool isValid() const { return m_blocked; }
    static constexpr const char *unavailable = "nothing can be mounted here";
    static const char *name(Cause cause) { return cause == Cause::readOnly ? "a read-only folder" : "a full disk"; }

    /// Writable again: the mount made writable, or the space given back.
    bool lift()
    {
        if (m_cause == Cause::readOnly)
            return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
        return ::unlink(filler().constData()) == 0;
    }

private:
    QByteArray filler() const { return m_folder + "/filler"; }

    bool fill()
    {
        const int fd = ::open(filler().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), block.size()) > 0) { }
        ::close(fd);
        return true;
    }

    QByteArray m_folder;
    Cause m_cause;
    bool m_mounted = false;
    bool m_blocked = false;
};

} // namespace velmora::test
