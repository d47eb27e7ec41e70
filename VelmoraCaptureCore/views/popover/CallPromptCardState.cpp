#include "VelmoraCaptureCore/views/popover/CallPromptCardState.h"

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

} // namespace velmora
