#pragma once

#include "VelmoraCaptureCore/service/RecentEntry.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

class ScreenFormats;

/// What one row of the recent list shows and offers, worked out from its entry.
struct RecentRowContent
{
    static inline const QString fallbackTitle = QStringLiteral("Recording");
    static inline const QString confirmationWithNotes
        = QStringLiteral("Permanently delete this recording and its notes?");
    static inline const QString confirmationOnlyCopy = QStringLiteral(
        "Permanently delete this recording? It hasn't reached Velmora, so this computer has the only copy.");

    QString title;
    QString dateText;
    QString status;
    bool isWarning = false;
    std::optional<QString> durationText;
    std::optional<QString> detail;
    /// The recording's page in the web app; none without a service identifier.
    std::optional<QUrl> recordingURL;
    /// False only for a local visit still capturing or mixing.
    bool isDeletable = false;
    /// Has links, a hover highlight and a context menu.
    bool isActionable = false;
    QString confirmation;

    /// "Recording" stands for an absent or empty title.
    static QString displayTitle(const std::optional<QString> &title);
    static bool isDeletableEntry(const RecentEntry &entry);
    static RecentRowContent make(const RecentEntry &entry, const ScreenFormats &formats);
};

} // namespace velmora
