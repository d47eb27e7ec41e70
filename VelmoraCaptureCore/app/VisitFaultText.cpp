/*
 * Takes the fault text RecentEntry builds for a recording. Until delivered is true, it swaps the
 * closing sentence that says the report was sent for one that says it will be.
 */
#include "VelmoraCaptureCore/app/VisitFaultText.h"

#include "VelmoraCaptureCore/service/RecentEntry.h"

namespace velmora {

namespace {

const QString sentSentence = QStringLiteral("It has been sent to Velmora — check it before relying on the note.");
const QString toBeSentSentence = QStringLiteral("It will be sent to Velmora — check it before relying on the note.");

} // namespace

std::optional<QString> VisitFaultText::text(const Recording &recording, bool delivered)
{
    std::optional<QString> text = RecentEntry::captureFaultText(recording);
    // The swap happens only when the text ends exactly with sentSentence; any other text passes
    // through unchanged.
    if (text && !delivered && text->endsWith(sentSentence))
        text = text->chopped(sentSentence.size()) + toBeSentSentence;
    return text;
}

} // namespace velmora
