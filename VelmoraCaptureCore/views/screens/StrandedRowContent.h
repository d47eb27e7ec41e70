#pragma once

#include "VelmoraCaptureCore/recorder/StrandedRecording.h"

#include <QString>

namespace velmora {

class ScreenFormats;

/// What one stranded file's row shows.
struct StrandedRowContent
{
    static inline const QString notListedText
        = QStringLiteral("This file isn't in the recording list, so Velmora won't send it.");
    static inline const QString unreadableEntryText
        = QStringLiteral("This recording was made by a different version of Velmora and can't be read.");
    static inline const QString confirmation
        = QStringLiteral("Permanently delete this file? It only exists on this computer.");

    /// The file's name, shown whole; the row cuts it in the middle when it does not fit.
    QString fileName;
    QString dateText;
    QString explanation;
    QString sizeText;

    static QString explanationText(StrandedRecording::Reason reason);
    static StrandedRowContent make(const StrandedRecording &item, const ScreenFormats &formats);
};

} // namespace velmora
