#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

using json = nlohmann::json;

[[noreturn]] void throwErrno(int error, const QString &path)
{
    throw std::system_error(error, std::generic_category(), QFile::encodeName(path).toStdString());
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void writeAll(int fd, const std::string &text, const QString &path)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, path);
        }
        data += written;
        left -= std::size_t(written);
    }
}

// Makes a rename durable; a failure here leaves the new list in place, so it is not an error of the write.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames without replacing anything; false when target exists.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throwErrno(errno, QFile::decodeName(from));
    // A file system without RENAME_NOREPLACE: test first. The folder is private, so nothing else races.
    struct stat status
    {
    };
    if (::lstat(to.constData(), &status) == 0)
        return false;
    if (::rename(from.constData(), to.constData()) != 0)
        throwErrno(errno, QFile::decodeName(from));
    return true;
}

} // namespace

RecordingIndexFile::RecordingIndexFile(RecordingFolder folder)
    : m_folder(std::move(folder))
{
}

RecordingIndexFile::ReadResult RecordingIndexFile::read() const
{
    using Status = ReadResult::Status;
    ReadResult result;
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            result.status = Status::missing;
        } else {
            result.status = Status::unreadableFile;
            result.error = errorText(errno);
        }
        return result;
    }
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            result.status = Status::unreadableFile;
            result.error = errorText(errno);
            ::close(fd);
            return result;
        }
        if (count == 0)
            break;
        text.append(buffer, count);
    }
    ::close(fd);
    try {
        result.elements = decode(text, m_folder);
        result.status = Status::parsed;
    } catch (const std::exception &error) {
        result.status = Status::unparsable;
        result.error = QString::fromStdString(error.what());
    }
    return result;
}

std::vector<SalvagedRecording> RecordingIndexFile::decode(const QByteArray &text, const RecordingFolder &folder)
{
    const json document = json::parse(text.constData(), text.constData() + text.size());
    if (!document.is_array())
        throw std::runtime_error("The index is not a list.");
    std::vector<SalvagedRecording> elements;
    elements.reserve(document.size());
    for (const json &element : document)
        elements.push_back(SalvagedRecording::read(element, folder));
    return elements;
}

std::string RecordingIndexFile::encode(const std::vector<Recording> &recordings)
{
    json array = json::array();
    for (std::size_t i = 0; i < recordings.size(); ++i)
        array.push_back(recordings[i].toJSON("[" + std::to_string(i) + "]"));
    return array.dump();
}

void RecordingIndexFile::write(const std::vector<Recording> &recordings) const
{
    m_folder.create();
    const std::string text = encode(recordings);

    QByteArray temporary = QFile::encodeName(m_folder.filePath(QStringLiteral(".recordings.json-XXXXXX")));
    // mkostemp creates the file 0600 whatever the umask.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno, m_folder.path());
    const QString temporaryPath = QFile::decodeName(temporary);
    bool closed = false;
    try {
        writeAll(fd, text, temporaryPath);
        if (::fsync(fd) != 0)
            throwErrno(errno, temporaryPath);
        closed = true;
        if (::close(fd) != 0)
            throwErrno(errno, temporaryPath);
        if (m_beforeReplace)
            m_beforeReplace(temporaryPath);
        if (::rename(temporary.constData(), QFile::encodeName(path()).constData()) != 0)
            throwErrno(errno, path());
    } catch (...) {
        if (!closed)
            ::close(fd);
        ::unlink(temporary.constData());
        throw;
    }
    syncFolder(m_folder.path());
}

QString RecordingIndexFile::moveAside() const
{
    const QByteArray from = QFile::encodeName(path());
    const QString stem = fileName + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString name = attempt == 1 ? stem : stem + u'-' + QString::number(attempt);
        if (renameNoReplace(from, QFile::encodeName(m_folder.filePath(name)))) {
            syncFolder(m_folder.path());
            return name;
        }
    }
    throwErrno(EEXIST, path());
}

} // namespace velmora
