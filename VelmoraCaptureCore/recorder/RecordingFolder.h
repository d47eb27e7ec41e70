#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

/// The recordings folder as the store and the stranded audio audit see it: which paths count as its audio
/// files, and the few file operations on them, none of which ever follows a symbolic link inside the
/// folder. The folder's own path is configuration and is taken as given.
class RecordingFolder
{
public:
    enum class EntryType { missing, regularFile, other };

    /// What became of a request to delete a file.
    struct Removal
    {
        enum class Outcome {
            removed,
            /// Nothing by that name: nothing to do.
            missing,
            /// The path is not a file directly inside the folder, or has the wrong name.
            notInFolder,
            /// A link, a directory or anything else that is not a regular file: left alone.
            notRegularFile,
            /// The system refused; error holds errno.
            failed,
        };

        Outcome outcome = Outcome::removed;
        int error = 0;

        bool succeeded() const { return outcome == Outcome::removed || outcome == Outcome::missing; }
        QString description() const;
    };

    /// One regular file at the top level of the folder.
    struct Item
    {
        QString name;
        int64_t byteCount = 0;
        std::optional<QDateTime> modifiedAt;
    };

    /// The folder's entries and their types, read at once: many look-ups for the price of one listing.
    class Entries
    {
    public:
        explicit Entries(const RecordingFolder &folder);

        /// What was at name when the folder was read, without following a link.
        EntryType entryType(const QString &name) const;

    private:
        const RecordingFolder &m_folder;
        QHash<QString, EntryType> m_types;
        /// The folder could not be listed (other than for being missing): look each name up.
        bool m_unlisted = false;
    };

    explicit RecordingFolder(const QString &path);

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + u'/' + name; }

    /// The file name when url is a local file URL whose path is this folder, "/" and one name, with no "."
    /// or ".." component; empty otherwise.
    QString childName(const QUrl &url) const;
    /// As childName, and only for names the recorder gives its files: "mac-" … ".wav".
    QString recordingFileName(const QUrl &url) const;
    static bool isRecordingFileName(const QString &name);
    /// The name under which url's file is looked for in this folder: recordingFileName when url names a
    /// file directly inside it; otherwise, for an absolute local path written under another location or
    /// spelling of the folder (a renamed home, a data home given differently), its last component when that
    /// is a name the recorder gives. Empty for anything else: another host, a query or fragment, a "." or
    /// ".." component. Only ever a name inside this folder, whatever the path.
    QString recordingFileNameOf(const QUrl &url) const;
    /// "x.wav", "x.WAV": the extension after the last dot, in any case; a name whose only dot leads it has
    /// no extension.
    static bool hasWavExtension(const QString &name);

    /// What is at name, without following a link.
    EntryType entryType(const QString &name) const;

    /// Deletes name only while it is a regular file directly inside the folder; a link by that name is
    /// never followed nor removed.
    Removal removeRegularFile(const QString &name) const;
    /// As removeRegularFile, for a URL that must pass recordingFileName.
    Removal removeRecordingFile(const QUrl &url) const;

    /// The regular files at the top level, hidden ones included, in listing order; nothing when the folder
    /// cannot be listed.
    std::optional<std::vector<Item>> regularFiles() const;

    /// Creates the folder and any missing parents, each private (0700) whatever the umask; an existing
    /// folder is left as it is. Throws std::system_error.
    void create() const;

    /// A path with the links of its existing part resolved and "." and ".." removed, for comparing files
    /// named in different ways.
    static QString comparisonKey(const QUrl &url);

    /// comparisonKey() for many files at once: each folder is resolved once, and a file that is not a
    /// link costs one lstat instead of a walk through every component of its path.
    class ComparisonKeys
    {
    public:
        QString operator()(const QUrl &url);

    private:
        QHash<QString, QString> m_folders;
    };

private:
    QString m_path;
};

} // namespace velmora
