/*
 * Measures free space on the volume that will hold the recordings folder and turns it into a start
 * verdict and user-facing texts. available walks up from the folder to its nearest existing
 * ancestor and asks a query about that path; the default query is statvfs, which reports bytes
 * available to unprivileged users. judge compares the count against the refusal and warning
 * thresholds.
 */
#include "VelmoraCaptureCore/app/FreeSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sys/statvfs.h>

namespace velmora {

std::optional<uint64_t> FreeSpace::available(const QString &folder)
{
    return available(folder, statvfsAvailable);
}

std::optional<uint64_t> FreeSpace::available(const QString &folder, const Query &query)
{
    if (folder.isEmpty())
        return std::nullopt;
    // On a fresh install neither the recordings folder nor its parent exists yet; the folder will be
    // created on the volume of its nearest existing ancestor, so that is the one to ask.
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // For /a/b/c where only /a exists, the loop tries /a/b and then /a. Reaching the root without
    // finding one, where parent equals path, gives nullopt.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
    return query(path);
}

std::optional<uint64_t> FreeSpace::statvfsAvailable(const QString &path)
{
    struct statvfs figures
    {
    };
    if (::statvfs(QFile::encodeName(path).constData(), &figures) != 0)
        return std::nullopt;
    // Multiplied in 128 bits so the product cannot wrap, then clamped to UINT64_MAX.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(figures.f_bavail) * figures.f_frsize;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

FreeSpace::Verdict FreeSpace::judge(std::optional<uint64_t> bytes)
{
    // An unknown byte count gives a default-constructed verdict.
    if (!bytes)
        return {};
    if (*bytes < refusalThreshold)
        return { Verdict::Case::refused, 0 };
    // Between the two thresholds, the minutes left are the bytes above reserve divided by
    // bytesPerMinute, rounded down by integer division.
    if (*bytes < warningThreshold)
        return { Verdict::Case::low, (*bytes - reserve) / bytesPerMinute };
    return { Verdict::Case::enough, 0 };
}

QString FreeSpace::notEnoughSpaceText(uint64_t bytes)
{
    return QStringLiteral("Not enough disk space to record a visit — ") + formatBytes(bytes)
        + QStringLiteral(" free. Free up space before starting.");
}

QString FreeSpace::lowSpaceText(uint64_t minutesLeft)
{
    return QStringLiteral("Disk space is low — roughly ") + QString::number(minutesLeft)
        + QStringLiteral(" minutes of recording left.");
}

QString FreeSpace::formatBytes(uint64_t bytes)
{
    // formattedDataSize takes a qint64, so counts above INT64_MAX are clamped first; the size is
    // shown with one decimal in SI units of 1000.
    return QLocale::system().formattedDataSize(
        qint64(std::min<uint64_t>(bytes, uint64_t(INT64_MAX))), 1, QLocale::DataSizeSIFormat);
}

} // namespace velmora
