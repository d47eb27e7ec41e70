/*
 * Turns a recorder state into what the recorder card shows: status, text, symbol, tone, level
 * meters, buttons and whether those buttons are enabled. make switches on the state's case.
 * Capturing returns early, while mixing and idle fall through to the start buttons. Elapsed time
 * and its text come from RecordingStatusStrip, so the card and the strip agree. The other helpers
 * map a source to its label or level, and a status to a name.
 */
#include "VelmoraCaptureCore/views/popover/RecorderCardState.h"

#include "VelmoraCaptureCore/views/popover/RecordingStatusStrip.h"

namespace velmora {

RecorderCardState RecorderCardState::make(const Recorder::State &state, bool isStarting, Date now)
{
    RecorderCardState card;
    const Recording *recording = state.recording();
    switch (state.kind()) {
    case Recorder::State::Case::mixing:
        // Mixing also gets the start buttons below, but disabled.
        card.status = Status::finishing;
        card.statusText = QStringLiteral("Finishing up…");
        card.statusSymbol = QStringLiteral("gearshape.2");
        card.statusTone = ContentTone::secondary;
        break;
    case Recorder::State::Case::capturing: {
        // No recording counts as not paused.
        const bool paused = recording && recording->isPaused();
        const QString elapsed = elapsedText(elapsedSeconds(state, now));
        card.status = paused ? Status::paused : Status::recording;
        // While paused, the elapsed time follows a "Paused · " prefix.
        card.statusText = paused ? QStringLiteral("Paused · ") + elapsed : elapsed;
        card.statusSymbol = paused ? QStringLiteral("pause.circle.fill") : QStringLiteral("record.circle.fill");
        card.statusTone = paused ? ContentTone::amber : ContentTone::red;
        // A recording without a mode counts as a visit.
        if (recording && recording->startMode == CaptureMode::dictation)
            card.meters = { SourceKind::microphone };
        else
            card.meters = { SourceKind::systemAudio, SourceKind::microphone };
        // Always two buttons: End Recording first, then Resume while paused or Pause otherwise.
        card.buttons = {
            { Action::stop, QStringLiteral("End Recording"), QStringLiteral("stop.fill"), true, true },
            paused ? Button { Action::resume, QStringLiteral("Resume"), QStringLiteral("play.fill"), false, false }
                   : Button { Action::pause, QStringLiteral("Pause"), QStringLiteral("pause.fill"), false, false },
        };
        card.buttonsEnabled = true;
        return card;
    }
    case Recorder::State::Case::idle:
        break;
    }
    card.buttons = {
        { Action::startVisit, QStringLiteral("Start Visit"), QStringLiteral("waveform"), true, true },
        { Action::startDictation, QStringLiteral("Dictate"), QStringLiteral("mic.fill"), false, false },
    };
    // Idle and not starting gives enabled buttons; mixing or a pending start gives disabled ones.
    card.buttonsEnabled = !state.is(Recorder::State::Case::mixing) && !isStarting;
    return card;
}

// One elapsed-time rule and one formatter for the card and the recording strip.
double RecorderCardState::elapsedSeconds(const Recorder::State &state, Date now)
{
    return RecordingStatusStrip::elapsedSeconds(state, now);
}

QString RecorderCardState::elapsedText(double seconds)
{
    return RecordingStatusStrip::elapsedText(seconds);
}

QString RecorderCardState::meterLabel(SourceKind kind)
{
    // Any source other than the microphone is labelled Patient.
    return kind == SourceKind::microphone ? QStringLiteral("You") : QStringLiteral("Patient");
}

float RecorderCardState::level(const Recorder::Levels &levels, SourceKind kind)
{
    // A source missing from the levels reads as 0.
    return levels.value(kind, 0.0f);
}

const char *RecorderCardState::statusName(Status status)
{
    switch (status) {
    case Status::none:
        return "idle";
    case Status::finishing:
        return "finishing";
    case Status::recording:
        return "recording";
    case Status::paused:
        return "paused";
    }
    // Reached only for a value outside the enum's named cases.
    return "idle";
}

} // namespace velmora
