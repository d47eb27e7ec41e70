/*
 * Maps a call prompt to the card's text and icon. Start prompts offer "Not Now" and explain
 * themselves only when the app is a browser. Stop prompts offer "Keep Recording" and always say
 * whether capture is paused or still running.
 */
#include "VelmoraCaptureCore/views/popover/CallPromptCardState.h"

#include "VelmoraCaptureCore/calls/CallPrompt.h"

namespace velmora {

CallPromptCardState CallPromptCardState::make(const Prompt &prompt)
{
    CallPromptCardState card;
    card.headline = prompt.title;
    if (prompt.kind == Kind::start) {
        card.symbol = QStringLiteral("video.badge.checkmark");
        card.buttonTitle = QStringLiteral("Not Now");
        if (prompt.isBrowser)
            card.explanation = QStringLiteral("If this is a telehealth visit, Velmora can record it.");
    } else {
        card.symbol = QStringLiteral("video.slash");
        card.buttonTitle = QStringLiteral("Keep Recording");
        card.explanation = prompt.isPaused ? QStringLiteral("Velmora is paused, not stopped.")
                                           : QStringLiteral("Velmora is still recording.");
    }
    return card;
}

CallPromptCardState::Prompt CallPromptCardState::prompt(const CallPrompt &prompt)
{
    // Any kind other than CallPrompt::Kind::start becomes stop. The values fill Prompt in
    // declaration order: kind, title, isBrowser, isPaused.
    return { prompt.kind == CallPrompt::Kind::start ? Kind::start : Kind::stop, prompt.title(), prompt.app.isBrowser,
        prompt.isPaused };
}

} // namespace velmora
