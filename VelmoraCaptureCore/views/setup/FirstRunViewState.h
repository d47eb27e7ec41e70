#pragma once

#include "VelmoraCaptureCore/app/SetupStep.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

#include <QString>

namespace velmora {

/// The setup window's footer: whether the required steps are done, the sentence that says so and the
/// button that closes the window. The optional steps never count.
struct FirstRunViewState
{
    bool isReady = false;
    QString summary;
    ContentTone summaryTone = ContentTone::secondary;
    QString buttonTitle;

    static FirstRunViewState make(const SetupStatuses &statuses);
    /// "You're ready to record a visit." or "Still needed: " and the titles of the missing steps.
    static QString summaryText(const SetupStatuses &statuses);

    static inline const QString heading = QStringLiteral("Set up Velmora Capture");
    static inline const QString introduction
        = QStringLiteral("Velmora needs you to sign in and grant two permissions before your first visit. "
                         "Granting them now means you won't have to stop for them while a patient is with you. "
                         "The rest are optional.");
};

} // namespace velmora
