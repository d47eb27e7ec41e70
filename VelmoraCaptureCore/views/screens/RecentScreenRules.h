#pragma once

#include "VelmoraCaptureCore/service/RecentFeed.h"
#include "VelmoraCaptureCore/views/screens/ScreenSymbol.h"

#include <QString>

#include <optional>

namespace velmora {

/// What the recent screen shows above and in place of its rows, by the feed's state.
class RecentScreenRules
{
public:
    struct Notice
    {
        ScreenSymbol symbol;
        QString text;
        /// Empty: no tool tip.
        QString toolTip;
        friend bool operator==(const Notice &, const Notice &) = default;
    };

    RecentScreenRules() = delete;

    static inline const QString signedOutText = QStringLiteral("Sign in to see your recordings.");
    static inline const QString unreachableText
        = QStringLiteral("Couldn't reach Velmora — showing what's on this computer.");
    static inline const QString loadingText = QStringLiteral("Loading your recordings…");
    static inline const QString emptyText = QStringLiteral("No recordings yet.");

    /// The line above the list: signed out, out of reach (the failure as its tool tip), or a delete the
    /// service refused; none otherwise.
    static std::optional<Notice> notice(const RecentFeed::State &state);
    /// The text that stands for an empty list.
    static QString emptyListText(const RecentFeed::State &state);
};

} // namespace velmora
