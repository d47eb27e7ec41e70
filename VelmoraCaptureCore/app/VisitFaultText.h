#pragma once

#include "VelmoraCaptureCore/model/Recording.h"

#include <QString>

#include <optional>

namespace velmora {

/// What the model shows about a visit that could not start, or a finished one that was not recorded properly.
class VisitFaultText
{
public:
    VisitFaultText() = delete;

    /// The audio server refused the microphone.
    static inline const QString microphoneOffText
        = QStringLiteral("Microphone access is off. Allow it in Sound settings.");
    /// No audio server answered: at login it may still be starting.
    static inline const QString audioServerAwayText
        = QStringLiteral("The audio server isn't answering, so nothing can be recorded yet. Try again in a moment.");
    /// Follows the error's own text when a visit (not a dictation) could not start: the setup's checks
    /// record from both sources and say what to change.
    static inline const QString visitStartHint
        = QStringLiteral(". To check what Velmora can record on this computer, choose Set Up Again… in Velmora's "
                         "Settings.");

    /// The recording's fault text, or none. A suspect recording is said to have been sent to Velmora only
    /// once delivered is true; before that it is said that it will be sent.
    static std::optional<QString> text(const Recording &recording, bool delivered);
};

} // namespace velmora
