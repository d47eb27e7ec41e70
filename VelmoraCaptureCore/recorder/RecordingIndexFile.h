#pragma once

#include "VelmoraCaptureCore/model/Recording.h"
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"
#include "VelmoraCaptureCore/recorder/SalvagedRecording.h"

#include <QByteArray>
#include <QString>

#include <QHash>
#include <QUuid>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace velmora {

/// recordings.json: the list of recordings the service has not yet confirmed, a JSON array with one
/// element per recording in the order each was first saved, beside the audio files it names. Read
/// leniently (a bad element never spoils the rest) and always replaced whole, atomically, so that a reader
/// or a launch after a crash finds either the previous list or the new one. Not thread-safe: the store
/// serialises every use.
///
/// The file stays the only truth: every read looks at it. What was last read or written is remembered
/// with the file's identity (device, inode, size, modification and change times), and a read whose file
/// has the same identity takes the remembered elements instead of decoding the text again; the files the
/// elements name are checked anew at every read. Each recording's encoded text is remembered as well, so
/// that a save encodes only what changed.
class RecordingIndexFile
{
public:
    static inline const QString fileName = QStringLiteral("recordings.json");

    struct ReadResult
    {
        enum class Status {
            /// No file yet: an empty list.
            missing,
            /// The file exists but could not be read (permissions, I/O, a directory by that name).
            unreadableFile,
            /// The content is not a JSON array (an empty file included).
            unparsable,
            parsed,
        };

        Status status = Status::missing;
        /// Every element, readable or not, in file order; only when parsed.
        std::vector<SalvagedRecording> elements;
        /// What went wrong, for the unreadable and unparsable cases.
        QString error;
    };

    explicit RecordingIndexFile(RecordingFolder folder);

    const RecordingFolder &folder() const { return m_folder; }
    QString path() const { return m_folder.filePath(fileName); }

    ReadResult read() const;
    /// Every element decoded, its files not yet checked. Throws std::runtime_error describing why text is
    /// not a list.
    static std::vector<SalvagedRecording> decode(const QByteArray &text);
    /// Compact JSON. Throws RecordingEncodingError for a number that is not finite.
    static std::string encode(const std::vector<Recording> &recordings);

    /// Creates the folder if needed, writes the list to a private temporary file beside the index, flushes
    /// it to disk and renames it over the index. Throws (std::system_error, RecordingEncodingError) with
    /// the previous file untouched and the temporary file removed.
    void write(const std::vector<Recording> &recordings);

    /// Renames the index to a new name beside it that nothing uses yet ("recordings.json.unreadable-" and
    /// the local time, with a counter when needed) and returns that name. Throws std::system_error.
    QString moveAside();

    /// Whether name is one of the temporary files write() makes: ".recordings.json-" and six letters or
    /// digits.
    static bool isTemporaryFileName(const QString &name);
    /// Deletes the temporary files of writers that died before their rename: regular files directly in the
    /// folder, named as isTemporaryFileName says and owned by this user; links and anything else are left
    /// alone. Answers how many went. Never while a write of another process may be under way.
    int removeLeftovers() const;

    /// Runs after the new list is complete on disk in the temporary file and before it replaces the index,
    /// with the temporary file's path; lets a test stop a write at that point.
    void setBeforeReplace(std::function<void(const QString &temporaryPath)> hook) { m_beforeReplace = std::move(hook); }

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified {};
        timespec changed {};

        bool operator==(const Identity &other) const;
    };
    struct Snapshot
    {
        Identity identity;
        std::vector<SalvagedRecording> elements;
    };

    static Identity identityOf(const struct stat &status);
    ReadResult checked(const std::vector<SalvagedRecording> &elements) const;
    std::string encodeRemembering(const std::vector<Recording> &recordings);

    RecordingFolder m_folder;
    std::function<void(const QString &)> m_beforeReplace;
    mutable std::optional<Snapshot> m_snapshot;
    QHash<QUuid, std::pair<Recording, std::string>> m_encoded;
};

} // namespace velmora
