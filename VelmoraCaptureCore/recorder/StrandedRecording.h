#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace velmora {

/// An audio file in the recordings folder that nothing will upload or delete.
struct StrandedRecording
{
    enum class Reason {
        /// An index entry names the file, but the entry no longer reads as a recording.
        unreadableEntry,
        /// No index entry names the file.
        notListed,
    };

    /// The file as the folder listing gives it.
    QUrl url;
    Reason reason = Reason::notListed;
    /// 0 when the size cannot be read.
    int64_t byteCount = 0;
    std::optional<QDateTime> modifiedAt;

    /// The identity of a row in a list: the file's path.
    QString id() const { return url.path(); }

    friend bool operator==(const StrandedRecording &, const StrandedRecording &) = default;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::StrandedRecording)
