#pragma once

#include "VelmoraCaptureCore/service/API.h"

#include <QString>

#include <optional>

namespace velmora {

/// The transcription hours used in the current billing period against the hours the plan allows, and
/// the texts that give every hour count its one form.
struct UsageCap
{
    double hoursUsed = 0; ///< never below 0 when made from a summary
    double hoursLimit = 0; ///< always above 0 when made from a summary

    /// None without a summary, without usage (an uncapped plan) or with a limit not above 0. A negative
    /// or not-a-number use counts as 0. Plan and subscription flag are not looked at.
    static std::optional<UsageCap> from(const std::optional<API::SubscriptionSummary> &summary);

    /// The count to one decimal, halves away from zero, without a decimal point when whole: 6.0 gives
    /// "6", 1.25 gives "1.3". Independent of the user's locale.
    static QString hoursText(double hours);
    /// hoursText() with its unit: "1 transcription hour", "1.1 transcription hours".
    static QString transcriptionHoursText(double hours);

    friend bool operator==(const UsageCap &, const UsageCap &) = default;
};

} // namespace velmora
