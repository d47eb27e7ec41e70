#pragma once

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmora {

/// What the settings screen's developer section shows: nothing unless the account is a superuser; then
/// one row per preset, the applied one checked, and the reset button while a simulation is set.
struct DeveloperSectionState
{
    struct Row
    {
        DeveloperOverrides::Preset preset = DeveloperOverrides::Preset::tavroComfortable;
        QString title;
        QString detail;
        bool isSelected = false;
    };

    bool isShown = false;
    std::vector<Row> rows;
    bool resetEnabled = false;

    static inline const QString header = QStringLiteral("Developer");
    static inline const QString explanation
        = QStringLiteral("Shows the interface as it would look for another account. Nothing is sent to Velmora, and "
                         "everything here resets when Velmora Capture restarts.");
    static inline const QString resetTitle = QStringLiteral("Reset to This Account");

    static DeveloperSectionState make(bool isSuperuser, const std::optional<API::SubscriptionSummary> &subscription);
    static QString title(DeveloperOverrides::Preset preset);
    static QString detail(DeveloperOverrides::Preset preset);
};

} // namespace velmora
