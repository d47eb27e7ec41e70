#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace velmora {

/// The local store of recordings not yet delivered, as the application model, the recorder and the
/// stranded audio audit use it. Every operation is synchronous and may be called from any thread.
class RecordingStoring
{
public:
    /// What the index says about the folder's audio, read at once.
    struct Contents
    {
        /// As all().
        std::vector<Recording> recordings;
        /// As strandedFiles().
        std::vector<QUrl> strandedFiles;
        /// Why the index says nothing: it exists but cannot be read. Then both lists are empty, and they
        /// must not be taken for an index that names no file.
        std::optional<QString> unreadable;
    };

    virtual ~RecordingStoring() = default;

    /// The readable recordings that still have at least one audio file on disk, in list order.
    virtual std::vector<Recording> all() const = 0;
    /// Those of all() left capturing or mixing.
    virtual std::vector<Recording> interrupted() const = 0;
    /// Replaces the entry with the recording's id, or appends it; ignored for a discarded id. Answers
    /// whether the index now holds the change (true also for an ignored discarded id).
    virtual bool upsert(const Recording &recording) = 0;
    /// The file URLs still named by entries that no longer read as recordings, as written in the index.
    virtual std::vector<QUrl> strandedFiles() const = 0;
    /// all() and strandedFiles() from one read of the index, and whether it could be read.
    virtual Contents contents() const = 0;
    /// Whether a recording with this id was discarded in this run.
    virtual bool isDiscarded(const QUuid &id) const = 0;
};

} // namespace velmora
