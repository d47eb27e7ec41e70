#pragma once

#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

#include <QString>

#include <optional>

namespace velmora {

/// What the delivery status line says for the coordinator's status. A failed upload says "will retry"
/// only when the coordinator will try it again by itself; a failure that waits for the user says what
/// it waits for and offers no retry that could not succeed.
struct DeliveryStatusText
{
    enum class Kind { hidden, uploading, delivered, retrying, waitsForSignIn, waitsForAttention };

    Kind kind = Kind::hidden;
    QString text;
    QString symbol;
    ContentTone tone = ContentTone::secondary;
    /// The coordinator's reason under a failure, shown as it stands.
    std::optional<QString> reason;
    bool offersRetry = false;

    static DeliveryStatusText make(const DeliveryCoordinator::Status &status);
    /// How a failure with this reason goes on: a rejected or expired sign-in waits for the next sign-in,
    /// a visit without its processed audio waits for the user in Issues, anything else is retried.
    static Kind failureKind(const QString &reason);
    static const char *kindName(Kind kind);

    friend bool operator==(const DeliveryStatusText &, const DeliveryStatusText &) = default;
};

} // namespace velmora
