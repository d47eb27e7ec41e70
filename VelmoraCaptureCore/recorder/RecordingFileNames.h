#pragma once

#include "VelmoraCaptureCore/capture/AudioMixer.h"
#include "VelmoraCaptureCore/model/MixResult.h"
#include "VelmoraCaptureCore/model/SourceKind.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

namespace velmora {

/// The names of the audio files that captures and mixes create in the recordings folder: "mac-" + a stamp,
/// then "-" + the source kind for a source file, then ".wav". The stamp has one-second resolution, so
/// captures or mixes within the same second would share names: a name already used by a file on disk, by
/// any entry of the recordings index (readable or not, with its files or without), or by a file that
/// another capture or mix of this process is about to create gets a suffix after the stamp ("-2", "-3",
/// …). All the source files of one capture share one stem. Any thread.
class RecordingFileNames
{
public:
    /// Names held for files about to be created, for as long as the claim lives; later claims in this
    /// process pass them by. Movable.
    class Claim
    {
    public:
        Claim() = default;
        Claim(Claim &&other) noexcept;
        Claim &operator=(Claim &&other) noexcept;
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        ~Claim();

        /// Lets the names go now.
        void release();
        /// The claimed files, in the order they were asked for.
        const std::vector<QUrl> &urls() const { return m_urls; }

    private:
        friend class RecordingFileNames;
        QString m_folder;
        QString m_stamp;
        std::vector<QString> m_paths;
        std::vector<QUrl> m_urls;
    };

    RecordingFileNames() = delete;

    /// Suffixes tried before giving up with EEXIST.
    static constexpr int maximumSuffix = 9999;

    /// "mac-" + stamp + the suffix, if any.
    static QString stem(const QString &stamp, int suffix);

    /// One capture's source files, in the order of kinds, in folder (a path given exactly as the store's).
    /// Throws std::system_error (EEXIST) when every suffix is taken.
    static Claim claimSourceFiles(const QString &folder, const QString &stamp, const std::vector<SourceKind> &kinds);
    /// A mix's destination, "mac-" + stamp (+ suffix) + ".wav". Throws as claimSourceFiles.
    static Claim claimMixedFile(const QString &folder, const QString &stamp);
    /// The destination claimMixedFile would give now; claims and creates nothing.
    static QUrl freeMixedFile(const QString &folder, const QString &stamp);

    /// Moves a staged mix to its claimed destination, never replacing a file there: should a file have
    /// appeared at that name since the claim, the next free name is claimed and taken instead, so that the
    /// claim and the returned result both name the file actually written. On failure removes the staged
    /// file and throws AudioFileError.
    static MixResult commit(const AudioMixer::StagedMix &staged, Claim &destination);

    /// Whether name is one a mix is committed under: "mac-" + a stamp (date and time as the recorder writes
    /// them) + an optional suffix + ".wav".
    static bool isMixedFileName(const QString &name);
    /// Deletes the copies that commits killed part-way left in folder where its file system cannot hold a
    /// nameless file: regular files of this user directly in the folder, named as NoReplaceMove names a
    /// private copy of a mixed file; links and anything else stay. Such a copy is never a visit's only
    /// audio: the sources stay until the mix is committed and saved. Answers how many went. Only for a
    /// process that holds the application's single-instance lock, so that no commit is under way.
    static int removeInterruptedCopies(const QString &folder);

private:
    /// The first stem under which every name that makeNames gives is free.
    static Claim claimFirstFree(
        const QString &folder, const QString &stamp, const std::function<QStringList(const QString &stem)> &makeNames);
};

} // namespace velmora
