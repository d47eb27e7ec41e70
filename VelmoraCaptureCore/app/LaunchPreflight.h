#pragma once

#include <QList>
#include <QString>

namespace velmora {

/// Checks, once per launch, that the build and the installation can do their job.
class LaunchPreflight
{
public:
    struct ProblemCode
    {
        enum class Case {
            missingUsageDescription,
            dockIconVisible,
            missingAudioInputEntitlement,
            missingUpdateKeys,
            placeholderUpdateKey,
            outsideApplications,
            systemTooOld,
        };
        Case kind = Case::missingUsageDescription;
        QString key; ///< only for missingUsageDescription
        friend bool operator==(const ProblemCode &, const ProblemCode &) = default;
    };

    struct Problem
    {
        ProblemCode code;
        QString summary;
        QString remedy;
        bool isProviderFixable = false;
        friend bool operator==(const Problem &, const Problem &) = default;
    };

    static QList<Problem> run();
};

} // namespace velmora
