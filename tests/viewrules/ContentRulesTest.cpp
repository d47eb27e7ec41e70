/*
 * Checks the state types behind the popover's content against fixed inputs: the developer
 * section's preset rows, the call prompt card, the sign-in form, and which web app links may open.
 * Each test calls a static make, prompt or mayOpen function and compares the fields it produces,
 * so no widget is built. The fixture is test::PinnedLocale with nothing added.
 */
#include "VelmoraCaptureCore/calls/CallPrompt.h"
#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/popover/CallPromptCardState.h"
#include "VelmoraCaptureCore/views/popover/DeveloperSectionState.h"
#include "VelmoraCaptureCore/views/popover/SignInFormState.h"
#include "VelmoraCaptureCore/views/popover/WebAppLink.h"

#include "tests/support/QStringPrinter.h"
#include "tests/viewrules/PinnedLocale.h"

namespace velmora {
namespace {

using Preset = DeveloperOverrides::Preset;
using Phase = SignInFormState::Phase;

class ContentRulesTest : public test::PinnedLocale
{
};

// A non-superuser's section is hidden even when a summary is applied, and with no summary it has
// no rows.
TEST_F(ContentRulesTest, DeveloperSectionOnlyForSuperusersWithTheAppliedPresetChecked)
{
    EXPECT_FALSE(DeveloperSectionState::make(false, DeveloperOverrides::summary(Preset::tavroApproaching)).isShown);
    EXPECT_TRUE(DeveloperSectionState::make(false, std::nullopt).rows.empty());

    // A superuser with nothing applied gets five rows in allPresets order. Each has a title and a
    // non-empty detail, none is checked, and reset is off because there is nothing to reset.
    const auto fresh = DeveloperSectionState::make(true, std::nullopt);
    ASSERT_TRUE(fresh.isShown);
    ASSERT_EQ(fresh.rows.size(), 5u);
    EXPECT_FALSE(fresh.resetEnabled);
    const char *titles[] = { "Tavro — within limit", "Tavro — approaching limit", "Tavro — limit reached",
        "Quillane — uncapped", "No subscription" };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fresh.rows[i].preset, DeveloperOverrides::allPresets[i]);
        EXPECT_EQ(fresh.rows[i].title, QString::fromUtf8(titles[i]));
        EXPECT_FALSE(fresh.rows[i].detail.isEmpty());
        EXPECT_FALSE(fresh.rows[i].isSelected);
    }
    EXPECT_EQ(fresh.rows[3].detail, QStringLiteral("No strip at all — an uncapped plan has nothing to meter."));

    // For each applied preset, exactly the row whose preset equals it is checked, and reset is
    // enabled.
    for (const auto applied : DeveloperOverrides::allPresets) {
        const auto section = DeveloperSectionState::make(true, DeveloperOverrides::summary(applied));
        EXPECT_TRUE(section.resetEnabled);
        for (const auto &row : section.rows)
            EXPECT_EQ(row.isSelected, row.preset == applied) << DeveloperOverrides::rawValue(applied).toStdString();
    }
    // A simulation that matches no preset checks nothing, and can still be reset.
    const auto other = DeveloperSectionState::make(
        true, API::SubscriptionSummary { true, QStringLiteral("tavro"), API::UsageSummary { 1, 15 } });
    EXPECT_TRUE(other.resetEnabled);
    for (const auto &row : other.rows)
        EXPECT_FALSE(row.isSelected);
}

// Kind picks the symbol and button, and the prompt's last two flags pick the explanation. Start
// with the third flag set gives the telehealth line; stop with it set gives "still recording". The
// fourth flag set gives "paused, not stopped", and neither flag set on start gives none. The
// headline is always the prompt's title, unchanged.
TEST_F(ContentRulesTest, CallPromptCardTextsFollowKindBrowserAndPause)
{
    using Kind = CallPromptCardState::Kind;
    struct Case
    {
        CallPromptCardState::Prompt prompt;
        const char *symbol;
        const char *button;
        std::optional<QString> explanation;
    };
    const Case cases[] = {
        { { Kind::start, QStringLiteral("Chrome is using your microphone."), true, false }, "video.badge.checkmark",
            "Not Now", QStringLiteral("If this is a telehealth visit, Velmora can record it.") },
        { { Kind::start, QStringLiteral("Zoom call detected."), false, false }, "video.badge.checkmark", "Not Now",
            std::nullopt },
        { { Kind::stop, QStringLiteral("The Zoom call ended."), false, true }, "video.slash", "Keep Recording",
            QStringLiteral("Velmora is paused, not stopped.") },
        { { Kind::stop, QStringLiteral("Chrome stopped using your microphone."), true, false }, "video.slash",
            "Keep Recording", QStringLiteral("Velmora is still recording.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prompt.title.toStdString());
        const auto card = CallPromptCardState::make(c.prompt);
        EXPECT_EQ(card.headline, c.prompt.title);
        EXPECT_EQ(card.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(card.buttonTitle, QString::fromUtf8(c.button));
        EXPECT_EQ(card.explanation, c.explanation);
    }
}

// Prompts are built through CallPromptCardState::prompt from apps looked up by bundle ID. The
// conferencing app gives no explanation, the browser does, and the stop headline equals
// CallPrompt's own title.
TEST_F(ContentRulesTest, TheCoordinatorsPromptGivesTheCardItsFacts)
{
    const auto zoom = ConferencingApp::forBundleID(QStringLiteral("us.zoom.xos"));
    const auto chrome = ConferencingApp::forBundleID(QStringLiteral("com.google.Chrome"));
    // Stops the test if either lookup fails, since both are dereferenced below.
    ASSERT_TRUE(zoom && chrome);

    const auto start
        = CallPromptCardState::make(CallPromptCardState::prompt({ CallPrompt::Kind::start, *zoom, false }));
    EXPECT_EQ(start.headline, QStringLiteral("Zoom call detected."));
    EXPECT_EQ(start.buttonTitle, QStringLiteral("Not Now"));
    EXPECT_FALSE(start.explanation);

    const auto browser
        = CallPromptCardState::make(CallPromptCardState::prompt({ CallPrompt::Kind::start, *chrome, false }));
    EXPECT_EQ(browser.explanation, QStringLiteral("If this is a telehealth visit, Velmora can record it."));

    const auto stop = CallPromptCardState::make(CallPromptCardState::prompt({ CallPrompt::Kind::stop, *chrome, true }));
    EXPECT_EQ(stop.headline, CallPrompt({ CallPrompt::Kind::stop, *chrome, true }).title());
    EXPECT_EQ(stop.buttonTitle, QStringLiteral("Keep Recording"));
    EXPECT_EQ(stop.explanation, QStringLiteral("Velmora is paused, not stopped."));
}

// Submit is enabled when the phase's own fields are filled and no attempt is running. "spaces
// count" shows whitespace counts as filled, and "both" shows an error does not disable submit. In
// the code phase only the code matters: "code typed" has no email yet is enabled.
TEST_F(ContentRulesTest, SignInFormPhasesButtonsProgressAndTheReturnRule)
{
    struct Case
    {
        const char *name;
        SignInFormState::Inputs inputs;
        Phase phase;
        const char *title;
        bool enabled;
        std::optional<QString> progress;
    };
    const QString error = QStringLiteral("Email or password is incorrect.");
    const Case cases[] = {
        { "fresh", { false, std::nullopt, {}, {}, {}, false }, Phase::signIn, "Sign In", false, std::nullopt },
        { "email only", { false, std::nullopt, QStringLiteral("a@b"), {}, {}, false }, Phase::signIn, "Sign In", false,
            std::nullopt },
        { "password only", { false, std::nullopt, {}, QStringLiteral("pw"), {}, false }, Phase::signIn, "Sign In",
            false, std::nullopt },
        { "both", { false, error, QStringLiteral("a@b"), QStringLiteral("pw"), {}, false }, Phase::signIn, "Sign In",
            true, std::nullopt },
        { "spaces count", { false, std::nullopt, QStringLiteral(" "), QStringLiteral(" "), {}, false }, Phase::signIn,
            "Sign In", true, std::nullopt },
        { "signing in", { false, std::nullopt, QStringLiteral("a@b"), QStringLiteral("pw"), {}, true }, Phase::signIn,
            "Sign In", false, QStringLiteral("Signing in…") },
        { "code empty", { true, std::nullopt, QStringLiteral("a@b"), {}, {}, false }, Phase::code, "Verify", false,
            std::nullopt },
        { "code typed", { true, std::nullopt, {}, {}, QStringLiteral("123"), false }, Phase::code, "Verify", true,
            std::nullopt },
        { "checking", { true, std::nullopt, {}, {}, QStringLiteral("123"), true }, Phase::code, "Verify", false,
            QStringLiteral("Checking your code…") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto form = SignInFormState::make(c.inputs);
        EXPECT_EQ(form.phase, c.phase);
        EXPECT_EQ(form.submitTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(form.submitEnabled, c.enabled);
        // Return in the password or code field follows the button: no empty fields, no overlapping attempts.
        EXPECT_EQ(form.submitsOnReturn(), c.enabled);
        // Progress text appears only while busy, and its words depend on the phase. The error
        // passes through unchanged, and its tone is red in every case, even with no error.
        EXPECT_EQ(form.progressText, c.progress);
        EXPECT_EQ(form.errorText, c.inputs.signInError);
        EXPECT_EQ(form.errorTone, ContentTone::red);
    }
}

// Accepts the web app's own https pages, with the host compared without regard to case. Refuses
// another host, plain http, a user name, a local file and an empty URL.
TEST_F(ContentRulesTest, OnlyTheWebAppsOwnHttpsPagesOpen)
{
    const QUrl webApp = ServiceLinks::webAppURL();
    QUrl other = webApp;
    other.setHost(QStringLiteral("elsewhere.example"));
    QUrl plain = ServiceLinks::accountURL();
    plain.setScheme(QStringLiteral("http"));
    QUrl withUser = ServiceLinks::accountURL();
    withUser.setUserName(QStringLiteral("someone"));
    QUrl upper = ServiceLinks::accountURL();
    upper.setHost(webApp.host().toUpper());

    EXPECT_TRUE(WebAppLink::mayOpen(ServiceLinks::accountURL()));
    EXPECT_TRUE(WebAppLink::mayOpen(ServiceLinks::noteSettingsURL()));
    EXPECT_TRUE(WebAppLink::mayOpen(upper));
    EXPECT_FALSE(WebAppLink::mayOpen(other));
    EXPECT_FALSE(WebAppLink::mayOpen(plain));
    EXPECT_FALSE(WebAppLink::mayOpen(withUser));
    EXPECT_FALSE(WebAppLink::mayOpen(QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))));
    EXPECT_FALSE(WebAppLink::mayOpen(QUrl()));
    // open refuses the URL that mayOpen refuses and reports false.
    EXPECT_FALSE(WebAppLink::open(other));
}

} // namespace
} // namespace velmora
