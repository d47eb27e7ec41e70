/*
 * Keeps a folder of report files waiting to be sent. add() names each envelope with a zero-padded
 * sequence number and a random id, writes it through a temporary file and a rename, and then
 * trim() deletes the oldest envelopes until the count and byte limits hold. The number has a fixed
 * width, so sorting by name gives the order of adding: envelopes() relies on that, and
 * sequenceOf() reads the number back. Crash records and the session marker live in the same folder
 * and use the same prepare() and atomic write.
 */
#include "Platform/CrashSpool.h"

#include "Platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

const QString envelopeSuffix = QStringLiteral(".envelope");
const QString sessionMarkerName = QStringLiteral("session.json");
constexpr int sequenceDigits = 16;

// Loops because write() may write fewer bytes than asked. An interrupted call is retried, while an
// error or a zero-byte write stops the loop and answers false.
bool writeAll(int fd, const QByteArray &contents)
{
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

// The folder is cleaned once, so path() joining with '/' and prepare() splitting on '/' see no
// doubled or trailing separators; "a//b/" becomes "a/b".
CrashSpool::CrashSpool(QString folder, Clock clock)
    : m_folder(QDir::cleanPath(std::move(folder)))
    , m_clock(std::move(clock))
{
}

// Accepts a name only when its first 16 characters parse as a number and a '-' follows them.
// "0001700000000123-x.envelope" gives 1700000000123, while "session.json" gives nothing.
std::optional<qint64> CrashSpool::sequenceOf(const QString &name)
{
    bool ok = false;
    const qint64 sequence = name.left(sequenceDigits).toLongLong(&ok);
    if (!ok || name.size() <= sequenceDigits || name.at(sequenceDigits) != QLatin1Char('-'))
        return std::nullopt;
    return sequence;
}

bool CrashSpool::prepare() const
{
    if (m_folder.isEmpty())
        return false;
    // Create each missing level ourselves so that every new folder is 0700 whatever the umask.
    const QStringList parts = m_folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A relative folder is built up from ".", giving "./spool", "./spool/reports" and so on. An
    // absolute folder starts empty and gets its leading '/' from the loop.
    QString current = m_folder.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // EEXIST means the level is already there, and its mode is left alone. Any other mkdir
        // failure stops preparation.
        if (::mkdir(native.constData(), 0700) == 0)
            ::chmod(native.constData(), 0700);
        else if (errno != EEXIST) {
            qCWarning(lcCrashReporting) << "Cannot create the report folder:" << strerror(errno);
            return false;
        }
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0700);
    // The final folder is chmod'ed even when it already existed. The directory check is needed
    // because EEXIST is also reported for a plain file with that name.
    return QFileInfo(m_folder).isDir();
}

QString CrashSpool::path(const QString &name) const
{
    return m_folder + QLatin1Char('/') + name;
}

bool CrashSpool::writeAtomically(const QString &path, const QByteArray &contents)
{
    // A fresh UUID keeps concurrent writers to one path from sharing a temporary file. O_EXCL and
    // O_NOFOLLOW make open fail rather than reuse an existing file or follow a symbolic link at
    // that name.
    const QString temporary = path + QStringLiteral(".tmp-") + QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    const int fd = ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // fchmod forces 0600 whatever the umask. fsync runs before the rename so that the final name
    // only ever points at complete contents.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    ::close(fd);
    // Any failure unlinks the temporary file. rename replaces an existing file at path, which is
    // what lets writeSessionMarker overwrite the marker.
    if (!written || ::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(nativeTemporary.constData());
        return false;
    }
    return true;
}

std::optional<QString> CrashSpool::add(const QByteArray &envelope) const
{
    if (!prepare())
        return std::nullopt;
    // A zero-padded number first, so that names sort in the order of adding: past the newest envelope's
    // (two added within a millisecond, or a clock set back), and no less than the time, as names were
    // made before. The random part only keeps two processes' names apart.
    qint64 sequence = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    // With the clock at 1000 and waiting sequences 999 and 1000, the sequence becomes 1001,
    // formatted as "0000000000001001".
    for (const QString &waiting : envelopes())
        if (const std::optional<qint64> used = sequenceOf(waiting))
            sequence = std::max(sequence, *used + 1);
    const QString name = QStringLiteral("%1-%2%3")
                             .arg(sequence, sequenceDigits, 10, QLatin1Char('0'))
                             .arg(QUuid::createUuid().toString(QUuid::Id128), envelopeSuffix);
    if (!writeAtomically(path(name), envelope)) {
        qCWarning(lcCrashReporting) << "Cannot write a report to the spool";
        return std::nullopt;
    }
    // Trimming runs after the write, so the new envelope counts toward the limits.
    trim();
    return name;
}

QStringList CrashSpool::envelopes() const
{
    // Temporary files end in their UUID rather than ".envelope", so this filter never lists them.
    // QDir::Hidden also lists names that begin with '.'.
    return QDir(m_folder).entryList({ QLatin1Char('*') + envelopeSuffix }, QDir::Files | QDir::Hidden, QDir::Name);
}

std::optional<QByteArray> CrashSpool::read(const QString &name) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Errors are ignored, so removing a name that is already gone does nothing.
void CrashSpool::remove(const QString &name) const
{
    ::unlink(QFile::encodeName(path(name)).constData());
}

void CrashSpool::trim() const
{
    QStringList names = envelopes();
    qint64 total = 0;
    for (const QString &name : names)
        total += QFileInfo(path(name)).size();
    // Deletes from the front (oldest first) until both limits hold. For example, 101 small
    // envelopes lead to exactly one deletion.
    while (!names.isEmpty() && (names.size() > maxEnvelopes || total > maxBytes)) {
        const QString oldest = names.takeFirst();
        total -= QFileInfo(path(oldest)).size();
        remove(oldest);
    }
}

QString CrashSpool::crashRecordPath(const QString &sessionID) const
{
    return path(QStringLiteral("crash-") + sessionID + QStringLiteral(".record"));
}

// Unlike envelopes(), this answers full paths. The names sort by session id, not by time.
QStringList CrashSpool::crashRecords() const
{
    QStringList paths;
    for (const QString &name : QDir(m_folder).entryList({ QStringLiteral("crash-*.record") }, QDir::Files, QDir::Name))
        paths.append(path(name));
    return paths;
}

std::optional<QByteArray> CrashSpool::readSessionMarker() const
{
    return read(sessionMarkerName);
}

bool CrashSpool::writeSessionMarker(const QByteArray &contents) const
{
    return prepare() && writeAtomically(path(sessionMarkerName), contents);
}

void CrashSpool::removeSessionMarker() const
{
    remove(sessionMarkerName);
}

} // namespace velmora
