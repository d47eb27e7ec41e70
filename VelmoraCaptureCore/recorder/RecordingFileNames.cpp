#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"

#include "VelmoraCaptureCore/capture/AudioFileError.h"

#include "VelmoraCaptureCore/recorder/RecordingFolder.h"
#include "VelmoraCaptureCore/recorder/RecordingIndexFile.h"

#include "Platform/Log.h"
#include "Platform/NoReplaceMove.h"
#include "Platform/OwnFileSweep.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

struct Registry
{
    std::mutex lock;
    std::set<QString> claimed;
};

Registry &registry()
{
    // Never destroyed: a claim may still be let go while the process exits.
    static auto *instance = new Registry;
    return *instance;
}

/// Every name that an element of the index in folder uses for a file of that folder, wherever the folder
/// was when the element was written: a kept recording must not find a new capture's file under its name.
QSet<QString> namesInIndex(const RecordingFolder &folder)
{
    QSet<QString> names;
    const RecordingIndexFile index(folder);
    const RecordingIndexFile::ReadResult read = index.read();
    for (const SalvagedRecording &element : read.elements) {
        const std::vector<QUrl> files = element.recording ? element.recording->audioFiles() : element.strandedFiles;
        for (const QUrl &url : files)
            if (const QString name = folder.recordingFileNameOf(url); !name.isEmpty())
                names.insert(name);
    }
    return names;
}

QStringList mixedName(const QString &stem)
{
    return { stem + QStringLiteral(".wav") };
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void throwFileError(AudioFileError::Operation operation, const QString &path, int error)
{
    throw AudioFileError(operation, path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

RecordingFileNames::Claim::Claim(Claim &&other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_stamp(std::move(other.m_stamp))
    , m_paths(std::exchange(other.m_paths, {}))
    , m_urls(std::exchange(other.m_urls, {}))
{
}

RecordingFileNames::Claim &RecordingFileNames::Claim::operator=(Claim &&other) noexcept
{
    if (this != &other) {
        release();
        m_folder = std::move(other.m_folder);
        m_stamp = std::move(other.m_stamp);
        m_paths = std::exchange(other.m_paths, {});
        m_urls = std::exchange(other.m_urls, {});
    }
    return *this;
}

RecordingFileNames::Claim::~Claim()
{
    release();
}

void RecordingFileNames::Claim::release()
{
    if (m_paths.empty())
        return;
    Registry &names = registry();
    std::lock_guard guard(names.lock);
    for (const QString &path : m_paths)
        names.claimed.erase(path);
    m_paths.clear();
}

QString RecordingFileNames::stem(const QString &stamp, int suffix)
{
    QString stem = QStringLiteral("mac-") + stamp;
    if (suffix > 1)
        stem += u'-' + QString::number(suffix);
    return stem;
}

// The registry's lock is held from the test to the claim, so two claims of this process never pick the
// same name.
RecordingFileNames::Claim RecordingFileNames::claimFirstFree(
    const QString &folderPath, const QString &stamp, const std::function<QStringList(const QString &stem)> &makeNames)
{
    const RecordingFolder folder(folderPath);
    const QSet<QString> indexed = namesInIndex(folder);
    const RecordingFolder::Entries entries(folder);

    Registry &names = registry();
    std::lock_guard guard(names.lock);
    for (int suffix = 1; suffix <= maximumSuffix; ++suffix) {
        const QStringList candidates = makeNames(stem(stamp, suffix));
        const bool taken = std::any_of(candidates.begin(), candidates.end(), [&](const QString &name) {
            return entries.entryType(name) != RecordingFolder::EntryType::missing || indexed.contains(name)
                || names.claimed.count(folder.filePath(name)) > 0;
        });
        if (taken)
            continue;
        RecordingFileNames::Claim claim;
        for (const QString &name : candidates) {
            const QString path = folder.filePath(name);
            names.claimed.insert(path);
            claim.m_paths.push_back(path);
            claim.m_urls.push_back(QUrl::fromLocalFile(path));
        }
        claim.m_folder = folderPath;
        claim.m_stamp = stamp;
        return claim;
    }
    throw std::system_error(EEXIST, std::generic_category(), "no free name for a recording file");
}

RecordingFileNames::Claim RecordingFileNames::claimSourceFiles(
    const QString &folder, const QString &stamp, const std::vector<SourceKind> &kinds)
{
    return claimFirstFree(folder, stamp, [&](const QString &stem) {
        QStringList names;
        for (SourceKind kind : kinds)
            names << stem + u'-' + toString(kind) + QStringLiteral(".wav");
        return names;
    });
}

RecordingFileNames::Claim RecordingFileNames::claimMixedFile(const QString &folder, const QString &stamp)
{
    return claimFirstFree(folder, stamp, mixedName);
}

QUrl RecordingFileNames::freeMixedFile(const QString &folder, const QString &stamp)
{
    Claim claim = claimMixedFile(folder, stamp);
    return claim.urls().front();
}

MixResult RecordingFileNames::commit(const AudioMixer::StagedMix &staged, Claim &destination)
{
    const QString stagedPath = staged.url.toLocalFile();
    const QByteArray from = nativePath(stagedPath);
    const auto fail = [&](AudioFileError::Operation what, const QString &path, int error) {
        ::unlink(from.constData());
        throwFileError(what, path, error);
    };

    // The audio reaches the disk before its name does, so that a crash right after the commit cannot
    // leave a mixed file without audio once the sources are gone.
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(AudioFileError::Operation::write, stagedPath, error);
    }
    ::close(fd);

    if (destination.m_paths.size() != 1)
        fail(AudioFileError::Operation::move, stagedPath, EINVAL);
    for (;;) {
        const QString target = destination.m_paths.front();
        // A recordings folder that links to another disk makes this a copy, still never replacing.
        const int error = NoReplaceMove::move(stagedPath, target);
        if (error == 0)
            break;
        if (error != EEXIST)
            fail(AudioFileError::Operation::move, target, error);
        qCWarning(lcRecorder, "A file appeared at the mix's name; taking the next free name");
        try {
            destination = claimMixedFile(destination.m_folder, destination.m_stamp);
        } catch (const std::system_error &taken) {
            fail(AudioFileError::Operation::move, target, taken.code().value());
        }
    }

    const QString folder = QFileInfo(destination.m_paths.front()).absolutePath();
    const int folderFd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 || ::fsync(folderFd) != 0)
        // The file is in place; only its durability across a crash is in doubt.
        qCWarning(lcRecorder, "Could not flush the recordings folder");
    if (folderFd >= 0)
        ::close(folderFd);

    MixResult result = staged.result;
    result.url = destination.urls().front();
    return result;
}

bool RecordingFileNames::isMixedFileName(const QString &name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("mac-[0-9]{8}-[0-9]{6}(-[1-9][0-9]*)?\\.wav")));
    return pattern.match(name).hasMatch();
}

int RecordingFileNames::removeInterruptedCopies(const QString &folderPath)
{
    // The recordings folder may be a link to another disk, which is when these copies are made.
    const int removed = OwnFileSweep::remove(
        folderPath, [](const QString &name) { return isMixedFileName(NoReplaceMove::privateCopyTarget(name)); });
    if (removed > 0)
        qCInfo(lcRecorder, "Removed %d partial copy file(s) of a mix left by an interrupted commit", removed);
    return removed;
}

} // namespace velmora
