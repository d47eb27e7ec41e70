/*
 * Checks the popover's account widgets as placed on screen. These are the root usage strip, the
 * root screen's choice of strip, recorder card and sign-in, the account view with its meter, and
 * the developer section of plan presets. Each test places a widget and drives it through popover
 * model values or direct set calls. It then processes events and finds children by object name to
 * compare texts, tone and state properties, and visibility. Link openers are replaced by a lambda
 * that records each URL, so a click can be checked against the URL it asked for. ProfileReader
 * hands AccountStatus a chosen profile, so a refresh can make the account a superuser or not.
 */
#include "VelmoraCaptureCore/service/AccountReading.h"
#include "VelmoraCaptureCore/service/AccountStatus.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/kit/CapsuleMeter.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/AccountView.h"
#include "VelmoraCaptureCore/views/popover/DeveloperSection.h"
#include "VelmoraCaptureCore/views/popover/PresetRow.h"
#include "VelmoraCaptureCore/views/popover/RootScreen.h"
#include "VelmoraCaptureCore/views/popover/RootUsageStrip.h"
#include "VelmoraCaptureCore/views/popover/UsageMeter.h"
#include "tests/support/Coro.h"
#include "tests/support/QStringPrinter.h"
#include "tests/views-content/ViewTestSupport.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QTest>

namespace velmora {
namespace {

using Preset = DeveloperOverrides::Preset;

// Shared by every test: a model whose values tests change and push back with set, and the list of
// URLs the link openers receive.
class AccountViewsTest : public test::ViewTest
{
protected:
    StandInPopoverModel model;
    QList<QUrl> opened;
};

TEST_F(AccountViewsTest, UsageStripAtEachLevel)
{
    struct Case
    {
        double used;
        const char *state;
        const char *tone;
        const char *detail;
        double fraction;
        bool note, manage;
    };
    // The same usage levels as the state rules. This checks that the widget carries the level and
    // tone into its state and tone properties. The note shows only at the limit, and Manage Plan
    // shows from near on.
    const Case cases[] = {
        { 6, "normal", "accent", "9 h left", 0.4, false, false },
        { 13.5, "near", "amber", "1.5 h left", 0.9, false, true },
        { 13.8, "near", "amber", "1.2 h left", 0.92, false, true },
        { 14, "near", "amber", "1 h left", 14.0 / 15, false, true },
        { 15, "reached", "red", "Limit reached", 1, true, true },
    };
    auto &strip = place(new RootUsageStrip);
    // Records clicked links, so the managePlan click can be checked without opening anything.
    strip.setLinkOpener([this](const QUrl &url) { opened.append(url); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.used);
        strip.set({ { c.used, 15 }, false });
        // Processes pending events so the child widgets reflect the new values before they are
        // read.
        QApplication::processEvents();
        EXPECT_EQ(strip.property("state").toString(), QString::fromLatin1(c.state));
        EXPECT_EQ(find<CaptureLabel>(strip, "usageTitle").text(), QStringLiteral("Transcription"));
        EXPECT_EQ(find<CaptureLabel>(strip, "usageTitle").property("tone").toString(), QString::fromLatin1(c.tone));
        EXPECT_EQ(find<CaptureLabel>(strip, "usageDetail").text(), QString::fromLatin1(c.detail));
        EXPECT_EQ(find<CaptureLabel>(strip, "usageDetail").property("tone").toString(), QString::fromLatin1(c.tone));
        auto &meter = find<CapsuleMeter>(strip, "usageMeter");
        EXPECT_NEAR(meter.fraction(), c.fraction, 1e-9);
        EXPECT_EQ(meter.property("tone").toString(), QString::fromLatin1(c.tone));
        EXPECT_EQ(find(strip, "usageNote").isVisible(), c.note);
        EXPECT_EQ(find(strip, "managePlan").isVisible(), c.manage);
        EXPECT_EQ(find(strip, "usageBlock").accessibleName(), QStringLiteral("Transcription hours this period"));
    }
    // Read after the loop, so the accessible description holds the last case's reached text.
    EXPECT_EQ(find(strip, "usageBlock").accessibleDescription(),
        QStringLiteral("Limit reached. All 15 transcription hours used. Visits are still recorded and saved, but not "
                       "transcribed."));
    EXPECT_EQ(
        find(strip, "managePlan").toolTip(), QStringLiteral("Change your plan or see billing, in the Velmora web app"));
    // The last case left managePlan visible. The click should pass exactly the account URL to the
    // opener.
    QTest::mouseClick(&find<CaptureButton>(strip, "managePlan"), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl> { ServiceLinks::accountURL() });

    // The second field is the simulated flag, which adds the simulated marker to the title and the
    // accessible name.
    strip.set({ { 6, 15 }, true });
    EXPECT_EQ(find<CaptureLabel>(strip, "usageTitle").text(), QStringLiteral("Transcription · simulated"));
    EXPECT_EQ(find(strip, "usageBlock").accessibleName(), QStringLiteral("Simulated transcription hours this period"));
}

TEST_F(AccountViewsTest, RootScreenShowsTheStripForAUsableLimitSignedInOrNot)
{
    struct Case
    {
        const char *name;
        bool signedIn;
        std::optional<API::SubscriptionSummary> summary;
        bool shown;
    };
    // The strip shows for a capped plan whether signed in or not. It hides with no plan, with no
    // usage (uncapped) and with a zero limit. The recorder card and the sign-in button swap on
    // signedIn alone.
    const Case cases[] = {
        { "signed in", true, StandInPopoverModel::plan(6, 15), true },
        { "signed out", false, StandInPopoverModel::plan(6, 15), true },
        { "no plan", true, std::nullopt, false },
        { "uncapped", true, API::SubscriptionSummary { true, QStringLiteral("quillane"), std::nullopt }, false },
        { "zero limit", true, StandInPopoverModel::plan(3, 0), false },
    };
    auto &root = place(new RootScreen(model, {}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto values = model.values();
        values.signedIn = c.signedIn;
        // Set the same way for every case, so only signedIn and summary vary between rows.
        values.sessionRestored = true;
        values.summary = c.summary;
        model.set(values);
        QApplication::processEvents();
        EXPECT_EQ(find(root, "rootUsageStrip").isVisible(), c.shown);
        EXPECT_EQ(find(root, "recorderCard").isVisible(), c.signedIn);
        EXPECT_EQ(find(root, "signIn").isVisible(), !c.signedIn);
    }
}

TEST_F(AccountViewsTest, AccountViewSignedOutSignedInAndItsMeter)
{
    // Starts with no account name, pending visits and a capped plan. The view should read
    // signedOut, show the unsent note and hide the plan and sign-out.
    auto values = model.values();
    values.pending = true;
    values.summary = StandInPopoverModel::plan(6, 15);
    model.set(values);
    auto &view = place(new AccountView(model));
    view.setLinkOpener([this](const QUrl &url) { opened.append(url); });
    EXPECT_EQ(view.property("state").toString(), QStringLiteral("signedOut"));
    EXPECT_TRUE(find(view, "notSignedIn").isVisible());
    EXPECT_TRUE(find(view, "unsentNote").isVisible());
    EXPECT_FALSE(find(view, "signOut").isVisible());
    EXPECT_FALSE(find(view, "planTitle").isVisible());

    struct Case
    {
        double used;
        const char *tone;
        const char *detailTone;
        const char *caption;
    };
    const Case cases[] = {
        { 6, "accent", "secondary", "6 of 15 transcription hours used this period" },
        { 13.5, "amber", "secondary", "13.5 of 15 transcription hours used this period" },
        { 13.8, "amber", "secondary", "13.8 of 15 transcription hours used this period" },
        { 14, "amber", "secondary", "14 of 15 transcription hours used this period" },
        { 15, "red", "red", "15 of 15 transcription hours used this period" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.used);
        // An account name moves the view to its signed-in layout. Clearing pending hides the
        // unsent note in every row.
        values.accountName = QStringLiteral("clinician@example.test");
        values.pending = false;
        values.summary = StandInPopoverModel::plan(c.used, 15);
        model.set(values);
        QApplication::processEvents();
        EXPECT_EQ(find<CaptureLabel>(view, "accountName").text(), QStringLiteral("clinician@example.test"));
        EXPECT_EQ(find<CaptureLabel>(view, "planTitle").text(), QStringLiteral("Tavro"));
        auto &meter = find<UsageMeter>(view, "usageMeter");
        EXPECT_TRUE(meter.isVisible());
        EXPECT_EQ(meter.property("tone").toString(), QString::fromLatin1(c.tone));
        EXPECT_EQ(find<CaptureLabel>(meter, "usageCaption").text(), QString::fromLatin1(c.caption));
        // Only the 15-hour row turns the detail red. Below that it stays secondary even when the
        // meter is amber.
        EXPECT_EQ(
            find<CaptureLabel>(meter, "usageDetail").property("tone").toString(), QString::fromLatin1(c.detailTone));
        EXPECT_EQ(meter.accessibleName(), QStringLiteral("Transcription hours used this period"));
        EXPECT_FALSE(find(view, "unsentNote").isVisible());
        EXPECT_FALSE(find(view, "notSignedIn").isVisible());
    }
    // Checked after the loop, so the detail holds the reached text from the 15-hour case.
    EXPECT_EQ(find<CaptureLabel>(find(view, "usageMeter"), "usageDetail").text(),
        QStringLiteral("Limit reached. Visits are still recorded and saved, but not transcribed. Your hours reset next "
                       "billing period, and you can transcribe the saved visits from your list in Velmora."));

    QTest::mouseClick(&find<CaptureButton>(view, "managePlan"), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl> { ServiceLinks::accountURL() });
    // Sign-out is handed to the model, which counts the calls.
    QTest::mouseClick(&find<CaptureButton>(view, "signOut"), Qt::LeftButton);
    EXPECT_EQ(model.signOuts, 1);

    // No plan without a subscription; a simulated plan is marked for a superuser, until it is reset.
    values.summary = API::SubscriptionSummary { false, std::nullopt, std::nullopt };
    values.superuser = true;
    values.planSimulated = true;
    model.set(values);
    EXPECT_FALSE(find(view, "planTitle").isVisible());
    EXPECT_TRUE(find(view, "simulatedPlan").isVisible());
    EXPECT_EQ(find<CaptureLabel>(view, "simulatedPlan").text(), QStringLiteral("Simulated — Settings › Developer"));
    EXPECT_EQ(find(view, "simulatedPlan").property("tone").toString(), QStringLiteral("amber"));
    values.planSimulated = false;
    model.set(values);
    EXPECT_FALSE(find(view, "simulatedPlan").isVisible());
}

/// The profile the account status reads: a superuser, or not.
class ProfileReader : public AccountReading
{
public:
    bool isSignedIn() const override { return true; }
    // Returns the stored answer at once. The test changes answer.is_superuser before each refresh.
    QCoro::Task<API::UserProfile> profile() override { co_return answer; }
    API::UserProfile answer;
};

TEST_F(AccountViewsTest, DeveloperSectionOnlyForSuperusersWithItsChecksAndReset)
{
    // The account reads its superuser flag through the reader. developer holds the overrides that
    // the section shows and changes.
    ProfileReader reader;
    DeveloperOverrides developer;
    AccountStatus account(reader, developer);
    auto &section = place(new DeveloperSection(developer, account));
    // Before any refresh the account is not a superuser, so the section starts hidden.
    EXPECT_EQ(section.property("state").toString(), QStringLiteral("hidden"));
    EXPECT_FALSE(section.isVisible());

    reader.answer.is_superuser = true;
    // runSync waits for the coroutine, so isSuperuser reflects the new profile before the assert.
    test::runSync(account.refresh());
    ASSERT_TRUE(account.isSuperuser());
    QApplication::processEvents();
    EXPECT_TRUE(section.isVisible());
    auto rows = section.findChildren<PresetRow *>();
    // Five presets, none selected, and reset disabled while no override is applied.
    ASSERT_EQ(rows.size(), 5);
    auto &reset = find<CaptureButton>(section, "resetOverrides");
    EXPECT_EQ(reset.text(), QStringLiteral("Reset to This Account"));
    EXPECT_FALSE(reset.isEnabled());
    for (auto *row : rows)
        EXPECT_FALSE(row->isSelected());

    auto &approaching = find<PresetRow>(section, "preset-tavroApproaching");
    EXPECT_EQ(approaching.accessibleName(), QStringLiteral("Tavro — approaching limit"));
    EXPECT_EQ(approaching.accessibleDescription(),
        QStringLiteral("Root's strip turns amber and offers a link. Tray icon unchanged."));
    // Clicked twice to show that a second click keeps the row selected instead of toggling it off.
    // Each time the override equals the preset's summary, and only this row is selected and
    // checked.
    for (int press = 0; press < 2; ++press) {
        QTest::mouseClick(&approaching, Qt::LeftButton);
        EXPECT_EQ(developer.subscription(), DeveloperOverrides::summary(Preset::tavroApproaching));
        for (auto *row : rows) {
            EXPECT_EQ(row->isSelected(), row == &approaching);
            EXPECT_EQ(row->isChecked(), row == &approaching);
            EXPECT_EQ(find<CaptureLabel>(*row, "checkmark").property("tone").toString(), QStringLiteral("accent"));
        }
    }
    EXPECT_TRUE(reset.isEnabled());

    // Choosing another preset moves the selection, and reset stays enabled.
    QTest::mouseClick(&find<PresetRow>(section, "preset-noSubscription"), Qt::LeftButton);
    EXPECT_TRUE(find<PresetRow>(section, "preset-noSubscription").isSelected());
    EXPECT_FALSE(approaching.isSelected());
    EXPECT_TRUE(reset.isEnabled());

    // Reset clears the override, disables itself and deselects every row.
    QTest::mouseClick(&reset, Qt::LeftButton);
    EXPECT_FALSE(developer.subscription());
    EXPECT_FALSE(reset.isEnabled());
    for (auto *row : rows)
        EXPECT_FALSE(row->isSelected());

    // No longer a superuser: the section goes, the override stays.
    developer.apply(Preset::quillane);
    reader.answer.is_superuser = false;
    test::runSync(account.refresh());
    QApplication::processEvents();
    EXPECT_FALSE(section.isVisible());
    EXPECT_TRUE(developer.subscription());
}

} // namespace
} // namespace velmora
