#pragma once

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/views/popover/UsageMeterState.h"

#include <QString>

#include <optional>

namespace velmora {

/// What the account screen shows: who is signed in, a simulated plan's mark, the plan with its usage,
/// sign-out, and the note about visits not yet delivered.
struct AccountViewState
{
    struct Inputs
    {
        std::optional<QString> accountName;
        bool hasUnsentRecordings = false;
        bool isSuperuser = false;
        /// A simulated plan is set in the developer overrides.
        bool hasOverride = false;
        std::optional<API::SubscriptionSummary> effectiveSummary;
    };

    struct Plan
    {
        QString title;
        /// Only for a plan with a usable limit.
        std::optional<UsageMeterState> meter;
    };

    /// Signed in: the name, shown as it stands. Signed out: none, and "Not signed in." shows instead.
    std::optional<QString> accountName;
    bool showsSimulatedLabel = false;
    std::optional<Plan> plan;
    bool showsSignOut = false;
    bool showsUnsentNote = false;

    static inline const QString signedInTitle = QStringLiteral("Signed in as");
    static inline const QString simulatedLabel = QStringLiteral("Simulated — Settings › Developer");
    static inline const QString planHeader = QStringLiteral("Plan");
    static inline const QString notSignedIn = QStringLiteral("Not signed in.");
    static inline const QString signOutTitle = QStringLiteral("Sign Out");
    static inline const QString unsentNote = QStringLiteral(
        "Visits already recorded stay on this computer and keep trying to reach Velmora when you sign back in.");

    static AccountViewState make(const Inputs &inputs);
    /// "tavro" and "quillane" by name; any other id capitalised word by word.
    static QString planTitle(const QString &plan);
};

} // namespace velmora
