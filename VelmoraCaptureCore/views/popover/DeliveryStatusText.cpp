/*
 * Turns a DeliveryCoordinator status into what the status line shows. Idle gives the default,
 * hidden line, and uploading and delivered each get a fixed text, symbol and tone. A failure is
 * sorted by failureKind from the coordinator's reason text, and that kind picks the sentence and
 * decides whether Retry Now is offered. kindName supplies the names the line reports as its state
 * property.
 */
#include "VelmoraCaptureCore/views/popover/DeliveryStatusText.h"

#include "VelmoraCaptureCore/service/APIError.h"

namespace velmora {

// Matching is by exact string equality with the known messages, so a reason worded any other way
// falls through to retrying.
DeliveryStatusText::Kind DeliveryStatusText::failureKind(const QString &reason)
{
    // The sweep runs only while a sign-in is stored, so these wait for the user to sign in again.
    if (reason == APIError::notAuthenticated().message() || reason == APIError::sessionExpired().message()
        || reason == DeliveryCoordinator::signedOutMessage)
        return Kind::waitsForSignIn;
    // A visit without its processed audio is set aside as needing attention and never tried again.
    if (reason == DeliveryCoordinator::missingFileReason || reason == DeliveryCoordinator::missingMixReason
        || reason == DeliveryCoordinator::missingMixMessage)
        return Kind::waitsForAttention;
    return Kind::retrying;
}

DeliveryStatusText DeliveryStatusText::make(const DeliveryCoordinator::Status &status)
{
    using Case = DeliveryCoordinator::Status::Case;
    DeliveryStatusText line;
    switch (status.kind) {
    case Case::idle:
        // Returned as default-built: kind hidden, empty text and symbol, secondary tone, no reason
        // and no retry.
        return line;
    case Case::uploading:
        line.kind = Kind::uploading;
        line.text = QStringLiteral("Uploading…");
        line.symbol = QStringLiteral("arrow.up.circle");
        line.tone = ContentTone::secondary;
        return line;
    case Case::delivered:
        line.kind = Kind::delivered;
        line.text = QStringLiteral("Uploaded");
        line.symbol = QStringLiteral("checkmark.circle.fill");
        line.tone = ContentTone::green;
        return line;
    case Case::failed:
        break;
    }
    // Every failure kind shares the amber warning symbol and keeps the coordinator's reason for
    // the second row.
    line.kind = failureKind(status.text);
    line.symbol = QStringLiteral("exclamationmark.arrow.triangle.2.circlepath");
    line.tone = ContentTone::amber;
    line.reason = status.text;
    switch (line.kind) {
    case Kind::waitsForSignIn:
        line.text = QStringLiteral("Upload failed. The recording is safe on this computer and will upload after you "
                                   "sign in again.");
        break;
    case Kind::waitsForAttention:
        line.text = QStringLiteral("Upload failed. The recording can't be sent until its audio is sorted out in "
                                   "Issues.");
        break;
    // Only the retrying kind offers a retry; the two waiting kinds leave offersRetry false,
    // because retrying at once would fail the same way.
    default:
        line.text = QStringLiteral("Upload failed. The recording is safe on this computer and will retry.");
        line.offersRetry = true;
        break;
    }
    return line;
}

const char *DeliveryStatusText::kindName(Kind kind)
{
    switch (kind) {
    case Kind::hidden:
        // The hidden kind reports itself as "idle", the coordinator case it is made from.
        return "idle";
    case Kind::uploading:
        return "uploading";
    case Kind::delivered:
        return "delivered";
    case Kind::retrying:
        return "retrying";
    case Kind::waitsForSignIn:
        return "waitsForSignIn";
    case Kind::waitsForAttention:
        return "waitsForAttention";
    }
    // Reached only for a value outside the enumerators.
    return "idle";
}

} // namespace velmora
