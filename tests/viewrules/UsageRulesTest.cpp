/*
 * Checks the view rules for transcription usage: UsageStripState for the root screen strip,
 * UsageMeterState for the account meter, and AccountViewState, which decides what the account view
 * shows. Strip and meter are made from used and limit hours and compared on level, tone, fill
 * fraction and texts, including accessible names and values. In the cases, 6 of 15 hours is
 * normal, 13.5 to 14.96 is near, and 15 or more is reached with the fill capped at 1.
 * AccountViewState is made from an optional account name, three flags and an optional subscription
 * summary. Plan ids are turned into titles word by word.
 */
#include "VelmoraCaptureCore/views/popover/AccountViewState.h"
#include "VelmoraCaptureCore/views/popover/UsageMeterState.h"
#include "VelmoraCaptureCore/views/popover/UsageStripState.h"

#include "tests/support/QStringPrinter.h"
#include "tests/viewrules/PinnedLocale.h"

#include <limits>

namespace velmora {
namespace {

using Level = UsageStripState::Level;

class UsageRulesTest : public test::PinnedLocale
{
};

TEST_F(UsageRulesTest, StripLevelsTextsAndMeterFollowTheHoursUsed)
{
    struct Case
    {
        double used;
        Level level;
        ContentTone tone;
        const char *detail;
        double fraction;
        bool manage;
        const char *value;
    };
    // Worked: 13.8 of 15 leaves 1.2 h and fills 0.92. 14.96 leaves 0.04 h, shown as 0 h, yet stays
    // near because it is below the limit. At 16 the fraction stays at 1. From the near level on,
    // the strip offers plan management.
    const Case cases[] = {
        { 6, Level::normal, ContentTone::accent, "9 h left", 0.4, false,
            "9 transcription hours left of 15 transcription hours" },
        { 13.5, Level::near, ContentTone::amber, "1.5 h left", 0.9, true,
            "1.5 transcription hours left of 15 transcription hours" },
        { 13.8, Level::near, ContentTone::amber, "1.2 h left", 0.92, true,
            "1.2 transcription hours left of 15 transcription hours" },
        { 14, Level::near, ContentTone::amber, "1 h left", 14.0 / 15, true,
            "1 transcription hour left of 15 transcription hours" },
        { 14.96, Level::near, ContentTone::amber, "0 h left", 14.96 / 15, true,
            "0 transcription hours left of 15 transcription hours" },
        { 15, Level::reached, ContentTone::red, "Limit reached", 1, true,
            "Limit reached. All 15 transcription hours used. Visits are still recorded and saved, but not "
            "transcribed." },
        { 16, Level::reached, ContentTone::red, "Limit reached", 1, true,
            "Limit reached. All 15 transcription hours used. Visits are still recorded and saved, but not "
            "transcribed." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.used);
        // The second argument is the simulated flag, false for every row here.
        const auto strip = UsageStripState::make({ c.used, 15 }, false);
        EXPECT_EQ(strip.level, c.level);
        EXPECT_EQ(strip.tone, c.tone);
        EXPECT_EQ(strip.title, QStringLiteral("Transcription"));
        EXPECT_EQ(strip.detail, QString::fromUtf8(c.detail));
        EXPECT_NEAR(strip.meterFraction, c.fraction, 1e-12);
        EXPECT_EQ(strip.showsManagePlan, c.manage);
        // The limit note is empty exactly when the level is not reached.
        EXPECT_EQ(strip.limitNote.isEmpty(), c.level != Level::reached);
        EXPECT_EQ(strip.accessibleName, QStringLiteral("Transcription hours this period"));
        // The accessible value spells out hours left and the limit, with the singular "hour" at
        // exactly 1, as in the 14-hour row.
        EXPECT_EQ(strip.accessibleValue, QString::fromUtf8(c.value));
    }
}

TEST_F(UsageRulesTest, StripNamesASimulationAndCountsOneHourSingular)
{
    // The simulated flag changes only the title and the accessible name, each gaining a simulated
    // marker.
    const auto simulated = UsageStripState::make({ 6, 15 }, true);
    EXPECT_EQ(simulated.title, QStringLiteral("Transcription · simulated"));
    EXPECT_EQ(simulated.accessibleName, QStringLiteral("Simulated transcription hours this period"));
    // With 0 of 1 used, both the hour left and the one-hour limit take the singular form.
    EXPECT_EQ(UsageStripState::make({ 0, 1 }, false).accessibleValue,
        QStringLiteral("1 transcription hour left of 1 transcription hour"));
    // A use that is not a number is neither below nor at the limit: a full amber meter.
    const auto nan = UsageStripState::make({ std::numeric_limits<double>::quiet_NaN(), 15 }, false);
    EXPECT_EQ(nan.level, Level::near);
    EXPECT_EQ(nan.meterFraction, 1.0);
}

TEST_F(UsageRulesTest, AccountMeterFollowsTheHoursUsed)
{
    struct Case
    {
        double used;
        ContentTone tint;
        double fraction;
        const char *caption;
        const char *detail;
    };
    const char *reached = "Limit reached. Visits are still recorded and saved, but not transcribed. Your hours reset "
                          "next billing period, and you can transcribe the saved visits from your list in Velmora.";
    // Unlike the strip, the caption shows the used hours even above the limit (17 of 15), while
    // the fraction stays capped at 1. The tint follows the same accent, amber and red bands as the
    // strip.
    const Case cases[] = {
        { 6, ContentTone::accent, 0.4, "6 of 15 transcription hours used this period", "9 transcription hours left." },
        { 13.5, ContentTone::amber, 0.9, "13.5 of 15 transcription hours used this period",
            "1.5 transcription hours left." },
        { 13.8, ContentTone::amber, 0.92, "13.8 of 15 transcription hours used this period",
            "1.2 transcription hours left." },
        { 14, ContentTone::amber, 14.0 / 15, "14 of 15 transcription hours used this period",
            "1 transcription hour left." },
        { 15, ContentTone::red, 1, "15 of 15 transcription hours used this period", reached },
        { 17, ContentTone::red, 1, "17 of 15 transcription hours used this period", reached },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.used);
        const auto meter = UsageMeterState::make({ c.used, 15 });
        EXPECT_EQ(meter.tint, c.tint);
        EXPECT_NEAR(meter.fraction, c.fraction, 1e-12);
        EXPECT_EQ(meter.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(meter.detail, QString::fromUtf8(c.detail));
        // The detail is red only at the limit and secondary below it, even while the tint is
        // already amber.
        EXPECT_EQ(meter.detailTone, meter.atLimit ? ContentTone::red : ContentTone::secondary);
        EXPECT_EQ(meter.accessibleName, QStringLiteral("Transcription hours used this period"));
        // The accessible value joins the used hours, formatted by UsageCap::hoursText, the limit
        // and the detail text.
        EXPECT_EQ(meter.accessibleValue,
            UsageCap::hoursText(c.used) + QStringLiteral(" of 15. ") + QString::fromUtf8(c.detail));
    }
}

TEST_F(UsageRulesTest, AccountViewShowsWhatTheSignInAndPlanAllow)
{
    // Builds a subscription summary from the subscribed flag, an optional plan id and optional
    // usage.
    const auto summary = [](bool subscribed, std::optional<QString> plan, std::optional<API::UsageSummary> usage) {
        return API::SubscriptionSummary { subscribed, std::move(plan), usage };
    };
    const QString name = QStringLiteral("clinician@example.test");

    // Signed out: no plan and no sign-out, even with a summary; the unsent note when visits wait.
    auto view = AccountViewState::make(
        { std::nullopt, true, true, true, summary(true, QStringLiteral("tavro"), API::UsageSummary { 6, 15 }) });
    // With no account name the plan and sign-out are hidden, even though a subscribed, capped
    // summary is given.
    EXPECT_FALSE(view.accountName);
    EXPECT_FALSE(view.plan);
    EXPECT_FALSE(view.showsSignOut);
    EXPECT_FALSE(view.showsSimulatedLabel);
    EXPECT_TRUE(view.showsUnsentNote);

    view = AccountViewState::make(
        { name, false, false, false, summary(true, QStringLiteral("tavro"), API::UsageSummary { 6, 15 }) });
    EXPECT_EQ(view.accountName, name);
    ASSERT_TRUE(view.plan);
    // The plan id is lowercase, and its title is capitalised as planTitle does.
    EXPECT_EQ(view.plan->title, QStringLiteral("Tavro"));
    ASSERT_TRUE(view.plan->meter);
    EXPECT_EQ(view.plan->meter->detail, QStringLiteral("9 transcription hours left."));
    EXPECT_TRUE(view.showsSignOut);
    EXPECT_FALSE(view.showsUnsentNote);

    // Uncapped: plan without a meter. No subscription, or no plan: no plan section at all.
    view = AccountViewState::make(
        { name, false, false, false, summary(true, QStringLiteral("quillane"), std::nullopt) });
    ASSERT_TRUE(view.plan);
    EXPECT_EQ(view.plan->title, QStringLiteral("Quillane"));
    EXPECT_FALSE(view.plan->meter);
    // A plan section needs subscribed set and a plan id; with either missing, or with no summary
    // at all, there is none.
    EXPECT_FALSE(AccountViewState::make(
        { name, false, false, false, summary(false, QStringLiteral("tavro"), API::UsageSummary { 6, 15 }) })
                     .plan);
    EXPECT_FALSE(AccountViewState::make({ name, false, false, false, summary(true, std::nullopt, std::nullopt) }).plan);
    EXPECT_FALSE(AccountViewState::make({ name, false, false, false, std::nullopt }).plan);

    // A simulated plan is marked for a superuser only.
    EXPECT_TRUE(AccountViewState::make({ name, false, true, true, summary(false, std::nullopt, std::nullopt) })
                    .showsSimulatedLabel);
    EXPECT_FALSE(AccountViewState::make({ name, false, false, true, std::nullopt }).showsSimulatedLabel);
    EXPECT_FALSE(AccountViewState::make({ name, false, true, false, std::nullopt }).showsSimulatedLabel);
}

TEST_F(UsageRulesTest, PlanTitlesAreNamedOrCapitalisedWordByWord)
{
    // The cases expect each space-separated word capitalised with the rest lowercased, and an
    // empty id giving an empty title.
    const std::pair<const char *, const char *> cases[] = {
        { "tavro", "Tavro" },
        { "quillane", "Quillane" },
        { "TAVRO", "Tavro" },
        { "team plus", "Team Plus" },
        { "iNDIVIDUAL", "Individual" },
        { "", "" },
    };
    for (const auto &[plan, title] : cases)
        EXPECT_EQ(AccountViewState::planTitle(QString::fromUtf8(plan)), QString::fromUtf8(title)) << plan;
}

} // namespace
} // namespace velmora
