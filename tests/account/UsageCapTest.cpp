/*
 * Tests UsageCap's hour formatting and its construction from a subscription summary. hoursText
 * rounds to one decimal and drops a whole ".0", and transcriptionHoursText adds the unit, singular
 * only at exactly 1. UsageCap::from yields a cap only when usage exists and the limit is above
 * zero.
 */
#include "VelmoraCaptureCore/service/UsageCap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

// One input value with its expected bare text and its expected text with the unit.
struct HoursCase
{
    double hours;
    const char *text;
    const char *withUnit;
};

TEST(UsageCapTest, HourCountsRoundToOneDecimalAndDropAWholeDecimal)
{
    // Example: 0.96 rounds to 1.0, loses its ".0" and takes the singular "hour". -0.04 rounds to
    // zero and is expected as "0" with no sign.
    const HoursCase cases[] = {
        { 0, "0", "0 transcription hours" },
        { 0.04, "0", "0 transcription hours" },
        { 0.05, "0.1", "0.1 transcription hours" },
        { 0.96, "1", "1 transcription hour" },
        { 1.04, "1", "1 transcription hour" },
        { 1.05, "1.1", "1.1 transcription hours" },
        { 1.25, "1.3", "1.3 transcription hours" },
        { 6.0, "6", "6 transcription hours" },
        { 9, "9", "9 transcription hours" },
        { 13.84, "13.8", "13.8 transcription hours" },
        { 13.85, "13.9", "13.9 transcription hours" },
        { 14.96, "15", "15 transcription hours" },
        { 15, "15", "15 transcription hours" },
        { -0.5, "-0.5", "-0.5 transcription hours" },
        { -0.04, "0", "0 transcription hours" },
        { 1234567.0, "1234567", "1234567 transcription hours" },
    };
    for (const HoursCase &c : cases) {
        // Labels any failure with the input hours so the failing row can be found.
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(UsageCap::hoursText(c.hours), QString::fromUtf8(c.text));
        EXPECT_EQ(UsageCap::transcriptionHoursText(c.hours), QString::fromUtf8(c.withUnit));
    }
}

TEST(UsageCapTest, ValuesWithoutAnIntegerFormTakeTheDecimalForm)
{
    EXPECT_EQ(UsageCap::hoursText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("nan"));
    EXPECT_EQ(UsageCap::hoursText(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
    // 1e300 keeps the decimal form, so only its leading digits and its ".0" ending are checked.
    EXPECT_EQ(UsageCap::hoursText(1e300).left(4), QStringLiteral("1000"));
    EXPECT_TRUE(UsageCap::hoursText(1e300).endsWith(QStringLiteral(".0")));
}

TEST(UsageCapTest, ACapNeedsUsageAndALimitAboveZero)
{
    // Builds a summary with the subscription flag set, a plan name and the given usage.
    const auto summary = [](std::optional<API::UsageSummary> usage) {
        return std::optional(API::SubscriptionSummary { true, QStringLiteral("tavro"), usage });
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_EQ(UsageCap::from(std::nullopt), std::nullopt);
    EXPECT_EQ(UsageCap::from(summary(std::nullopt)), std::nullopt);
    // A limit of zero, a negative limit or a NaN limit gives no cap, even when usage is present.
    EXPECT_EQ(UsageCap::from(summary(API::UsageSummary { 3, 0 })), std::nullopt);
    EXPECT_EQ(UsageCap::from(summary(API::UsageSummary { 3, -1 })), std::nullopt);
    EXPECT_EQ(UsageCap::from(summary(API::UsageSummary { 3, nan })), std::nullopt);

    EXPECT_EQ(UsageCap::from(summary(API::UsageSummary { 15, 15 })), (UsageCap { 15, 15 }));
    // A negative or NaN used amount is clamped to zero and the cap is kept.
    EXPECT_EQ(UsageCap::from(summary(API::UsageSummary { -2, 15 })), (UsageCap { 0, 15 }));
    EXPECT_EQ(UsageCap::from(summary(API::UsageSummary { nan, 15 })), (UsageCap { 0, 15 }));
    // The subscription flag is the caller's concern.
    EXPECT_EQ(UsageCap::from(API::SubscriptionSummary { false, std::nullopt, API::UsageSummary { 1, 2 } }),
        (UsageCap { 1, 2 }));
}

} // namespace
} // namespace velmora
