/*
 * Builds the quit confirmation's text. visitText picks one message by priority: paused, then
 * recording, then processing, then a count of visits still waiting to upload. text() appends the
 * sign-out warning when the sign-out is unsaved, so both can appear together.
 */
#include "VelmoraCaptureCore/app/QuitWarning.h"

#include <algorithm>

namespace velmora {

namespace {

std::optional<QString> visitText(bool paused, bool recording, bool processing, const QList<Recording> &pending,
    const std::optional<QString> &signedInAccount)
{
    // A paused capture is also a running one: the paused text is the more exact.
    if (paused)
        return QStringLiteral("A visit is paused. Quitting will end it.");
    if (recording)
        return QStringLiteral("A visit is still recording. Quitting will end it.");
    if (processing)
        return QStringLiteral("A visit is still being processed. Quitting will interrupt it.");
    // Counts only recordings in awaitingUpload. With an account signed in, only that account's
    // recordings count; with nobody signed in, every waiting one does.
    const auto waiting = std::count_if(pending.begin(), pending.end(), [&](const Recording &r) {
        return r.state.is(Recording::State::Case::awaitingUpload) && (!signedInAccount || r.belongsTo(signedInAccount));
    });
    if (waiting == 0)
        return std::nullopt;
    const bool one = waiting == 1;
    // Example: waiting 1 gives "1 visit has not reached Velmora yet. It will retry…", and waiting
    // 3 gives "3 visits have not reached Velmora yet. They will retry…".
    return QString::number(waiting) + (one ? QStringLiteral(" visit has") : QStringLiteral(" visits have"))
        + QStringLiteral(" not reached Velmora yet. ") + (one ? QStringLiteral("It") : QStringLiteral("They"))
        + QStringLiteral(" will retry next time you open the app.");
}

} // namespace

std::optional<QString> QuitWarning::text(bool paused, bool recording, bool processing, const QList<Recording> &pending,
    const std::optional<QString> &signedInAccount, bool signOutUnsaved)
{
    const std::optional<QString> visits = visitText(paused, recording, processing, pending, signedInAccount);
    if (!signOutUnsaved)
        return visits;
    // Both are lost by the one quit: neither may hide the other.
    return visits ? *visits + u' ' + signOutUnsavedText : signOutUnsavedText;
}

} // namespace velmora
