#pragma once

#include "VelmoraCaptureCore/model/CaptureMode.h"
#include "VelmoraCaptureCore/model/Date.h"
#include "VelmoraCaptureCore/model/SourceKind.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

#include <QString>

#include <vector>

namespace velmora {

/// What the recorder card shows for a recorder state: its status row, its meters and its buttons.
struct RecorderCardState
{
    enum class Status { none, finishing, recording, paused };
    /// What a button runs.
    enum class Action { startVisit, startDictation, stop, pause, resume };

    struct Button
    {
        Action action = Action::startVisit;
        QString title;
        QString symbol;
        /// Carries the default action (Return).
        bool isDefault = false;
        bool isPrimary = false;
        friend bool operator==(const Button &, const Button &) = default;
    };

    Status status = Status::none;
    QString statusText;
    QString statusSymbol;
    ContentTone statusTone = ContentTone::secondary;
    /// One meter per source of the capture, top to bottom; none unless capturing.
    std::vector<SourceKind> meters;
    /// Capturing: End Recording then Pause or Resume, each on its own row. Otherwise Start Visit and
    /// Dictate side by side.
    std::vector<Button> buttons;
    bool buttonsEnabled = true;

    bool isCapturing() const { return status == Status::recording || status == Status::paused; }

    static RecorderCardState make(const Recorder::State &state, bool isStarting, Date now);

    /// (end or now) − start − paused seconds of the capturing or mixing record; 0 without one, and
    /// when negative or not a number.
    static double elapsedSeconds(const Recorder::State &state, Date now);
    /// Two-digit minutes and seconds, no hour field: minutes count on past 59 ("75:03").
    static QString elapsedText(double seconds);
    /// "You" for the microphone, "Patient" for the system audio.
    static QString meterLabel(SourceKind kind);
    /// The kind's entry, 0 without one.
    static float level(const Recorder::Levels &levels, SourceKind kind);
    static const char *statusName(Status status);
};

} // namespace velmora
