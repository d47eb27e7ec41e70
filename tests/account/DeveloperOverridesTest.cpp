/*
 * Tests for the developer presets that stand in for a real subscription. Each preset must map to
 * its raw name and back, give a fixed subscription summary, and put its usage in the intended
 * meter band. Applying a preset sets the overridden subscription, logs every time under the
 * developer category, and emits subscriptionChanged only when the value actually changes. Reset
 * and applying nullopt both clear the override, and they signal and log only when an override was
 * set.
 */
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/UsageCap.h"

#include "tests/account/AccountTestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Preset = DeveloperOverrides::Preset;
// Log category the LogCapture instances listen on; the expected message lists below hold only
// lines logged under this name.
constexpr auto developerCategory = "co.velmora.VelmoraCapture.Developer";

TEST(DeveloperOverridesTest, PresetsSimulateTheirPlans)
{
    // One expected preset: its enum value, its exact raw string, and the summary fields it should
    // yield, with plan and usage empty where the preset has none.
    struct Row
    {
        Preset preset;
        const char *raw;
        bool hasSubscription;
        std::optional<QString> plan;
        std::optional<API::UsageSummary> usage;
    };
    const Row rows[] = {
        { Preset::tavroComfortable, "tavroComfortable", true, QStringLiteral("tavro"),
            API::UsageSummary { 6.0, 15.0 } },
        { Preset::tavroApproaching, "tavroApproaching", true, QStringLiteral("tavro"),
            API::UsageSummary { 13.8, 15.0 } },
        { Preset::tavroLimitReached, "tavroLimitReached", true, QStringLiteral("tavro"),
            API::UsageSummary { 15.0, 15.0 } },
        { Preset::quillane, "quillane", true, QStringLiteral("quillane"), std::nullopt },
        { Preset::noSubscription, "noSubscription", false, std::nullopt, std::nullopt },
    };
    // Rows follow allPresets order, so a preset added without a matching row fails here instead of
    // going unchecked.
    ASSERT_EQ(std::size(rows), DeveloperOverrides::allPresets.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(DeveloperOverrides::allPresets[i], row.preset);
        EXPECT_EQ(DeveloperOverrides::rawValue(row.preset), QString::fromUtf8(row.raw));
        // Raw names must round-trip: rawValue and presetFromRawValue are inverses for every
        // preset.
        EXPECT_EQ(DeveloperOverrides::presetFromRawValue(QString::fromUtf8(row.raw)), row.preset);
        EXPECT_EQ(DeveloperOverrides::summary(row.preset),
            (API::SubscriptionSummary { row.hasSubscription, row.plan, row.usage }));
    }
    // Lookup is exact: a wrong letter case, empty text, a prefix of a raw name and a trailing
    // space all give nullopt.
    for (const char *wrong : { "TavroComfortable", "", "tavro", "noSubscription " })
        EXPECT_EQ(DeveloperOverrides::presetFromRawValue(QString::fromUtf8(wrong)), std::nullopt) << wrong;

    // The three capped plans sit in the normal, warning and limit bands of the meters.
    const auto fraction = [](Preset preset) {
        // The cap is dereferenced without a check, so every capped preset must yield one; 6/15
        // gives 0.4, 13.8/15 gives 0.92 and 15/15 gives exactly 1.0.
        const auto cap = UsageCap::from(DeveloperOverrides::summary(preset));
        return cap->hoursUsed / cap->hoursLimit;
    };
    EXPECT_LT(fraction(Preset::tavroComfortable), 0.9);
    EXPECT_GE(fraction(Preset::tavroApproaching), 0.9);
    EXPECT_LT(fraction(Preset::tavroApproaching), 1.0);
    EXPECT_EQ(fraction(Preset::tavroLimitReached), 1.0);
}

TEST(DeveloperOverridesTest, ApplyingNotifiesOnChangeAndLogsEveryTime)
{
    DeveloperOverrides overrides;
    test::SignalCounter changes(&overrides, &DeveloperOverrides::subscriptionChanged);
    test::LogCapture log(developerCategory);

    // Applying the same preset twice changes the value once, so one signal is counted, yet both
    // applies are logged.
    overrides.apply(Preset::tavroApproaching);
    overrides.apply(Preset::tavroApproaching);
    // take() reads and clears the count, which is why each later check counts only the changes
    // since this one.
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(overrides.subscription(), DeveloperOverrides::summary(Preset::tavroApproaching));
    EXPECT_EQ(log.messages(),
        QStringList({ QStringLiteral("Developer override applied: tavroApproaching"),
            QStringLiteral("Developer override applied: tavroApproaching") }));

    // No subscription is an override of its own, not the absence of one.
    overrides.apply(Preset::noSubscription);
    EXPECT_EQ(changes.take(), 1);
    ASSERT_TRUE(overrides.subscription().has_value());
    EXPECT_FALSE(overrides.subscription()->has_subscription);
}

TEST(DeveloperOverridesTest, ResetClearsAnOverrideAndOtherwiseDoesNothing)
{
    DeveloperOverrides overrides;
    test::SignalCounter changes(&overrides, &DeveloperOverrides::subscriptionChanged);
    test::LogCapture log(developerCategory);

    // With no override set, both ways of clearing do nothing: no signal and no log line.
    overrides.reset();
    overrides.apply(std::nullopt);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(log.messages().isEmpty());

    overrides.apply(Preset::quillane);
    overrides.apply(std::nullopt);
    EXPECT_EQ(overrides.subscription(), std::nullopt);
    // Two changes: the quillane apply and the clear; the log then holds the apply line and the
    // reset line.
    EXPECT_EQ(changes.take(), 2);
    EXPECT_EQ(log.messages().last(), QStringLiteral("Developer overrides reset"));

    // Resetting an override that is already clear neither signals nor adds to the two log lines.
    overrides.reset();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(log.messages().size(), 2);
}

} // namespace
} // namespace velmora
