#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>

namespace velmora::test {

/// A fresh folder on another file system than a given path, for as long as it lives: a tmpfs of its own
/// mounted in a temporary folder (which needs the privilege to mount, as tests run as root have), else a
/// folder under /dev/shm. Only the mount can be given a size, so a limited one needs the privilege.
class OtherFileSystem
{
public:
    explicit OtherFileSystem(const QString &beside, std::optional<std::size_t> byteLimit = std::nullopt)
    {
        const QByteArray options
            = "mode=0700,size=" + QByteArray::number(qulonglong(byteLimit.value_or(std::size_t(1) << 30)));
        if (m_mountPoint.isValid()
            && ::mount("tmpfs", QFile::encodeName(m_mountPoint.path()).constData(), "tmpfs", 0, options.constData())
                == 0) {
            m_mounted = true;
            m_path = m_mountPoint.path();
        } else if (!byteLimit) {
            m_shared.emplace(QStringLiteral("/dev/shm/velmora-test-XXXXXX"));
            if (m_shared->isValid())
                m_path = m_shared->path();
        }
        if (!m_path.isEmpty() && device(m_path) == device(beside))
            m_path.clear();
    }
    ~OtherFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint.path()).constData(), MNT_DETACH);
    }
    OtherFileSystem(const OtherFileSystem &) = delete;
    OtherFileSystem &operator=(const OtherFileSystem &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    /// Empty when there is no other file system.
    const QString &path() const { return m_path; }
    static constexpr const char *unavailable
        = "no second file system: tmpfs cannot be mounted here and /dev/shm is missing or not a file system of "
          "its own";

private:
    static std::optional<dev_t> device(const QString &path)
    {
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return std::nullopt;
        return status.st_dev;
    }

    QTemporaryDir m_mountPoint;
    std::optional<QTemporaryDir> m_shared;
    bool m_mounted = false;
    QString m_path;
};

} // namespace velmora::test
