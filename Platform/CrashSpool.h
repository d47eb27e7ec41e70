#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

/// The folder where reports wait until they are sent: one file per envelope, named so that names sort in
/// the order the envelopes were added (a number past every name in the folder, and no less than the time
/// in milliseconds, so that it also follows creation across launches), the crash records the fatal-signal handler
/// leaves, and the marker of the open session. The folder is private (0700) and every file 0600, whatever the umask.
/// Not thread-safe: one queue uses it.
class CrashSpool
{
public:
    /// A spool that cannot be sent stays for the next launch; past these limits the oldest go first.
    static constexpr int maxEnvelopes = 100;
    static constexpr qint64 maxBytes = 8 * 1024 * 1024;

    /// Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    /// clock: the system's wall clock when empty.
    explicit CrashSpool(QString folder, Clock clock = {});

    const QString &folder() const { return m_folder; }

    /// Creates the folder and any missing parents (0700); answers whether it exists now.
    bool prepare() const;

    /// Writes the envelope under a new name (atomically), then trims the spool to its limits; answers the
    /// file's name, or nothing when it could not be written.
    std::optional<QString> add(const QByteArray &envelope) const;
    /// The waiting envelopes' file names, oldest first.
    QStringList envelopes() const;
    std::optional<QByteArray> read(const QString &name) const;
    void remove(const QString &name) const;
    void trim() const;

    /// The crash record file for a run, named after its session.
    QString crashRecordPath(const QString &sessionID) const;
    /// The crash record files of earlier runs, with their paths.
    QStringList crashRecords() const;

    std::optional<QByteArray> readSessionMarker() const;
    bool writeSessionMarker(const QByteArray &contents) const;
    void removeSessionMarker() const;

    /// Writes contents to path through a temporary file and a rename, 0600.
    static bool writeAtomically(const QString &path, const QByteArray &contents);

private:
    QString path(const QString &name) const;
    /// The order number of an envelope's name; nothing for a name that has none.
    static std::optional<qint64> sequenceOf(const QString &name);

    QString m_folder;
    Clock m_clock;
};

} // namespace velmora
