/*
 * Reads and atomically replaces the recordings index beside the audio files. read stats the file
 * and, when its identity (device, inode, size, modification and change times) matches the
 * remembered snapshot, reuses the decoded elements. Otherwise it reads the whole text, decodes it
 * (split across threads for long arrays) and stores a new snapshot; either way checked() verifies
 * each element's files against one listing of the folder. write encodes through a per-recording
 * text cache, writes and fsyncs a private temporary file, renames it over the index and remembers
 * the written list as the next snapshot. moveAside and removeLeftovers deal with an unreadable
 * index and with temporary files stranded by a crash.
 */
#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"

#include "VelmoraCaptureCore/model/RecordingCoding.h"

#include "Platform/OwnFileSweep.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

using json = nlohmann::json;

// The leading dot hides the file. write appends six X's for mkostemp, and isTemporaryFileName
// checks for exactly that shape.
const QString temporaryPrefix = QStringLiteral(".recordings.json-");

// By the file's name alone: the text may reach an issue, and a full path carries the user's name.
[[noreturn]] void throwErrno(int error, const QString &path)
{
    throw std::system_error(error, std::generic_category(), QFileInfo(path).fileName().toStdString());
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The byte ranges of the elements of a top-level JSON array, found without parsing them; none when the
// text is anything else, so that a whole parse reports what is wrong and where.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> arrayElements(const char *data, std::size_t size)
{
    // Only JSON's four whitespace characters count as blank.
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    const auto isBlank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (!isSpace(data[i]))
                return false;
        return true;
    };
    std::size_t i = 0;
    while (i < size && isSpace(data[i]))
        ++i;
    // Leading whitespace is allowed. Any other first character leaves the full parser to report
    // the problem.
    if (i == size || data[i] != '[')
        return std::nullopt;
    // For "[1, {"a":[2]}]" the commas at depth 0 split the text into the ranges [1,2) and [3,13),
    // which cover the elements "1" and " {"a":[2]}".
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // start marks the first byte of the current element, and depth counts the brackets and braces
    // open inside it.
    std::size_t start = ++i;
    int depth = 0;
    for (bool inString = false; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            // Skips the escaped character, so \" does not end the string; brackets inside strings
            // never change depth.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ']') {
            // "[]" and "[ ]" give an empty list. "[1,]" has a blank last element after a comma and
            // falls back to the full parse, as does any non-blank text after the closing bracket.
            const bool last = isBlank(start, i);
            if ((last && !ranges.empty()) || !isBlank(i + 1, size))
                return std::nullopt;
            if (!last)
                ranges.emplace_back(start, i);
            return ranges;
        } else if (c == ',' && depth == 0) {
            // An empty element, as in "[,1]" or "[1,,2]", falls back to the full parse.
            if (isBlank(start, i))
                return std::nullopt;
            ranges.emplace_back(start, i);
            start = i + 1;
        }
    }
    // Running out of text, with an unterminated array or string, falls back to the full parse.
    return std::nullopt;
}

void writeAll(int fd, const std::string &text, const QString &path)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop continues from where it stopped and
        // retries after EINTR.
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
    // RENAME_NOREPLACE makes the existence test and the rename a single step.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // EINVAL or ENOSYS mean the flag is unsupported; any other errno is a real failure.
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

bool RecordingIndexFile::Identity::operator==(const Identity &other) const
{
    // The change time cannot be set from user space and moves on every write, chmod or rename, so
    // a rewrite that keeps the size and modification time still changes the identity.
    return device == other.device && inode == other.inode && size == other.size
        && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
        && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

RecordingIndexFile::Identity RecordingIndexFile::identityOf(const struct stat &status)
{
    return { status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim };
}

RecordingIndexFile::ReadResult RecordingIndexFile::checked(const std::vector<SalvagedRecording> &elements) const
{
    ReadResult result;
    result.status = ReadResult::Status::parsed;
    result.elements.reserve(elements.size());
    // One directory listing serves the file checks of every element.
    const RecordingFolder::Entries entries(m_folder);
    for (const SalvagedRecording &element : elements)
        result.elements.push_back(element.checked(m_folder, entries));
    return result;
}

RecordingIndexFile::ReadResult RecordingIndexFile::read() const
{
    using Status = ReadResult::Status;
    const auto failed = [](Status status, QString error) {
        ReadResult result;
        result.status = status;
        result.error = std::move(error);
        return result;
    };

    const QByteArray native = QFile::encodeName(path());
    struct stat status
    {
    };
    // Any stat failure drops the snapshot, so a later file cannot match stale elements.
    if (::stat(native.constData(), &status) != 0) {
        m_snapshot.reset();
        if (errno == ENOENT)
            return failed(Status::missing, {});
        return failed(Status::unreadableFile, errorText(errno));
    }
    if (m_snapshot) {
        // With an unchanged identity, the text is neither read nor parsed.
        if (m_snapshot->identity == identityOf(status))
            return checked(m_snapshot->elements);
        m_snapshot.reset();
    }

    // The path may be replaced between stat and open; fstat after reading identifies what was
    // actually read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno == ENOENT ? Status::missing : Status::unreadableFile, errorText(errno));
    QByteArray text;
    char buffer[65536];
    // Reads in 64 KiB chunks until end of file, retrying after EINTR.
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return failed(Status::unreadableFile, errorText(error));
        }
        if (count == 0)
            break;
        text.append(buffer, count);
    }
    // The identity of what was read, not of what the path names by now.
    const bool identified = ::fstat(fd, &status) == 0;
    ::close(fd);
    try {
        std::vector<SalvagedRecording> elements = decode(text);
        ReadResult result = checked(elements);
        // A snapshot is kept only when fstat succeeded; otherwise the next read decodes again.
        if (identified)
            m_snapshot = Snapshot { identityOf(status), std::move(elements) };
        return result;
    } catch (const json::parse_error &error) {
        // The parser's own text quotes what it last read, which may be a file's path.
        return failed(Status::unparsable, QStringLiteral("The index is not valid JSON (at byte %1).").arg(error.byte));
    } catch (const std::exception &error) {
        // Other exceptions, such as decode's "not a list", become unparsable with their own
        // message.
        return failed(Status::unparsable, QString::fromStdString(error.what()));
    }
}

std::vector<SalvagedRecording> RecordingIndexFile::decode(const QByteArray &text)
{
    // A long list of pending visits is the launch's largest piece of work: its elements are parsed on
    // several threads. Anything odd takes the single parse below, which names the error's place.
    constexpr std::size_t elementsPerThread = 64;
    const auto ranges = arrayElements(text.constData(), std::size_t(text.size()));
    const unsigned threads = std::min(std::thread::hardware_concurrency(), 8u);
    // The parallel path needs a recognised array of at least 128 elements and more than one
    // hardware thread. hardware_concurrency returns 0 when unknown, which also fails this test,
    // and it is capped at 8.
    if (ranges && ranges->size() >= 2 * elementsPerThread && threads > 1) {
        std::vector<SalvagedRecording> elements(ranges->size());
        std::atomic<bool> failed = false;
        // With 300 elements and 8 threads, min(8, 300/64 = 4) gives 4 shares. Share 1 decodes
        // indices 1, 5, 9 and so on.
        const std::size_t count = std::min<std::size_t>(threads, ranges->size() / elementsPerThread);
        const auto decodeShare = [&](std::size_t share) {
            try {
                // failed is checked before each element, so the other shares stop soon after one
                // of them throws.
                for (std::size_t i = share; i < ranges->size() && !failed; i += count) {
                    const auto [from, to] = (*ranges)[i];
                    // Each index is written by only one thread into the presized vector, so no
                    // lock is needed.
                    elements[i]
                        = SalvagedRecording::decode(json::parse(text.constData() + from, text.constData() + to));
                }
            } catch (...) {
                failed = true;
            }
        };
        std::vector<std::thread> workers;
        for (std::size_t share = 1; share < count; ++share)
            workers.emplace_back(decodeShare, share);
        // The calling thread takes share 0 before joining the workers.
        decodeShare(0);
        for (std::thread &worker : workers)
            worker.join();
        // After any failure the whole text is parsed again in one pass, so the error carries its
        // byte position.
        if (!failed)
            return elements;
    }
    // A parse_error propagates to read, which reports its byte offset.
    const json document = json::parse(text.constData(), text.constData() + text.size());
    if (!document.is_array())
        throw std::runtime_error("The index is not a list.");
    std::vector<SalvagedRecording> elements;
    elements.reserve(document.size());
    for (const json &element : document)
        elements.push_back(SalvagedRecording::decode(element));
    return elements;
}

std::string RecordingIndexFile::encode(const std::vector<Recording> &recordings)
{
    json array = json::array();
    for (std::size_t i = 0; i < recordings.size(); ++i)
        array.push_back(recordings[i].toJSON(RecordingCoding::path({}, i)));
    return array.dump();
}

std::string RecordingIndexFile::encodeRemembering(const std::vector<Recording> &recordings)
{
    QSet<QUuid> listed;
    listed.reserve(qsizetype(recordings.size()));
    std::string text = "[";
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const Recording &recording = recordings[i];
        auto remembered = m_encoded.find(recording.id);
        // A recording that compares equal to its stored copy reuses the stored JSON text; any
        // change re-encodes it.
        if (remembered == m_encoded.end() || !(remembered->first == recording)) {
            remembered
                = m_encoded.insert(recording.id, { recording, recording.toJSON(RecordingCoding::path({}, i)).dump() });
        }
        if (i > 0)
            text += ',';
        text += remembered->second;
        listed.insert(recording.id);
    }
    text += ']';
    // Drops the text of recordings no longer listed, so the cache holds only the latest list.
    m_encoded.removeIf([&](const auto &entry) { return !listed.contains(entry.key()); });
    return text;
}

void RecordingIndexFile::write(const std::vector<Recording> &recordings)
{
    // The folder must exist before mkostemp can create a file in it.
    m_folder.create();
    const std::string text = encodeRemembering(recordings);

    QByteArray temporary = QFile::encodeName(m_folder.filePath(temporaryPrefix + QStringLiteral("XXXXXX")));
    // mkostemp replaces the X's in place, so temporary then holds the real name, used for the
    // rename and for cleanup.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno, m_folder.path());
    const QString temporaryPath = QFile::decodeName(temporary);
    struct stat status
    {
    };
    bool identified = false;
    try {
        // mkostemp's 0600 is cut by the umask like any other mode.
        if (::fchmod(fd, 0600) != 0)
            throwErrno(errno, temporaryPath);
        // The fchmod above sets 0600 exactly, whatever the umask.
        writeAll(fd, text, temporaryPath);
        // Flushing before the rename means that after a crash the index holds the new content, not
        // an empty file.
        if (::fsync(fd) != 0)
            throwErrno(errno, temporaryPath);
        if (m_beforeReplace)
            m_beforeReplace(temporaryPath);
        // rename replaces the index atomically, so readers see the old list or the new one.
        if (::rename(temporary.constData(), QFile::encodeName(path()).constData()) != 0)
            throwErrno(errno, path());
        // After the rename, which changes the file's change time.
        identified = ::fstat(fd, &status) == 0;
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.constData());
        // The temporary file is closed and unlinked before rethrowing, leaving the previous index
        // untouched.
        throw;
    }
    ::close(fd);
    // The folder is synced after close so that the rename survives a crash.
    syncFolder(m_folder.path());

    m_snapshot.reset();
    if (identified) {
        // The snapshot takes the written recordings as its elements, so the next read of this file
        // skips decoding.
        Snapshot snapshot { identityOf(status), {} };
        snapshot.elements.reserve(recordings.size());
        for (const Recording &recording : recordings)
            snapshot.elements.push_back({ recording, {}, false, std::nullopt });
        m_snapshot = std::move(snapshot);
    }
}

bool RecordingIndexFile::isTemporaryFileName(const QString &name)
{
    // Requires the prefix plus exactly six characters: ".recordings.json-a1B2c3" passes, while
    // ".recordings.json-a1B2c" and names with "_" fail.
    if (name.size() != temporaryPrefix.size() + 6 || !name.startsWith(temporaryPrefix))
        return false;
    for (const QChar c : QStringView(name).mid(temporaryPrefix.size()))
        if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

int RecordingIndexFile::removeLeftovers() const
{
    return OwnFileSweep::remove(m_folder.path(), [](const QString &name) { return isTemporaryFileName(name); });
}

QString RecordingIndexFile::moveAside()
{
    // The index path is about to name nothing, so the snapshot is dropped.
    m_snapshot.reset();
    const QByteArray from = QFile::encodeName(path());
    // The stem uses the local time to the second; the second attempt appends "-2", and so on up to
    // "-1000".
    const QString stem = fileName + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString name = attempt == 1 ? stem : stem + u'-' + QString::number(attempt);
        // renameNoReplace refuses to overwrite a file moved aside earlier in the same second, so
        // the counter tries the next name.
        if (renameNoReplace(from, QFile::encodeName(m_folder.filePath(name)))) {
            syncFolder(m_folder.path());
            return name;
        }
    }
    // All 1000 names are taken, so the move fails with EEXIST.
    throwErrno(EEXIST, path());
}

} // namespace velmora
