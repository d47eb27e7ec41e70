/*
 * Tests the builders that turn setup data into view state for the first-run screen.
 * SetupStepRowState::make maps a step, its status and optional context to a symbol, tone, trailing
 * control, remedy, link, settings instruction, accessible label and error; that context is the
 * step whose action is running, a start-at-login error, whether a settings program exists and a
 * sound-system flag. FirstRunViewState::make reduces a status map to readiness, a summary and a
 * button title. PreflightProblemRowState and HotkeyRecorderState are checked the same way. Each
 * test lists its cases in a table and calls make once per case, so a new rule is usually one more
 * row.
 */
#include "VelmoraCaptureCore/views/setup/FirstRunViewState.h"
#include "VelmoraCaptureCore/views/setup/HotkeyRecorderState.h"
#include "VelmoraCaptureCore/views/setup/PreflightProblemRowState.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRowState.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

using Trailing = SetupStepRowState::Trailing;
using Symbol = SetupSymbol::Name;
// Short aliases keep each case table row on one or two lines.
constexpr auto pending = SetupStatus::pending;
constexpr auto satisfied = SetupStatus::satisfied;
constexpr auto waiting = SetupStatus::waiting;
constexpr auto denied = SetupStatus::denied;

// One expected row. actionTitle is compared only when trailing is action, and remedyTone only when
// remedy is true. The remedy wording is not stored here; it is compared against remedyText(step,
// status).
struct RowCase
{
    SetupStep step;
    std::optional<SetupStatus> status;
    Symbol symbol;
    ContentTone symbolTone;
    Trailing trailing;
    const char *actionTitle;
    bool remedy;
    ContentTone remedyTone;
    const char *linkLabel; ///< empty: no link
    bool conflictNote;
    bool signInForm;
};

} // namespace

// The table covers each step with the statuses it can take. A missing status (nullopt) is expected
// to draw exactly like pending: for example, sign-in with nullopt still shows the grey circle and
// the sign-in form.
TEST(SetupStepRowStateTest, EachStepAndStatusShowsItsSymbolControlRemedyAndLink)
{
    // One-letter tone aliases keep each case on one or two lines.
    const auto S = ContentTone::secondary;
    const auto G = ContentTone::green;
    const auto A = ContentTone::amber;
    const RowCase cases[] = {
        { SetupStep::signIn, pending, Symbol::circle, S, Trailing::none, "", false, S, "", false, true },
        { SetupStep::signIn, std::nullopt, Symbol::circle, S, Trailing::none, "", false, S, "", false, true },
        { SetupStep::signIn, satisfied, Symbol::checkmarkCircleFilled, G, Trailing::none, "", false, S, "", false,
            false },
        { SetupStep::microphone, pending, Symbol::circle, S, Trailing::action, "Allow Microphone", false, S, "", false,
            false },
        { SetupStep::microphone, std::nullopt, Symbol::circle, S, Trailing::action, "Allow Microphone", false, S, "",
            false, false },
        { SetupStep::microphone, satisfied, Symbol::checkmarkCircleFilled, G, Trailing::none, "", false, S, "", false,
            false },
        { SetupStep::microphone, denied, Symbol::warning, A, Trailing::none, "", true, A, "open settings", false,
            false },
        { SetupStep::systemAudio, pending, Symbol::circle, S, Trailing::action, "Allow System Audio", false, S, "",
            false, false },
        { SetupStep::systemAudio, waiting, Symbol::clock, S, Trailing::action, "Check Again", true, S, "open settings",
            false, false },
        { SetupStep::notifications, pending, Symbol::circle, S, Trailing::action, "Allow Notifications", false, S, "",
            false, false },
        // Denied means nothing on the desktop shows notifications: no settings pane helps.
        { SetupStep::notifications, denied, Symbol::warning, A, Trailing::none, "", true, A, "", false, false },
        // Not reached by the model, drawn by the general rules all the same.
        { SetupStep::notifications, waiting, Symbol::clock, S, Trailing::none, "", false, S, "open settings", false,
            false },
        { SetupStep::launchAtLogin, pending, Symbol::circle, S, Trailing::action, "Start at Login", false, S, "", false,
            false },
        { SetupStep::launchAtLogin, satisfied, Symbol::checkmarkCircleFilled, G, Trailing::none, "", false, S, "",
            false, false },
        { SetupStep::launchAtLogin, waiting, Symbol::clock, S, Trailing::none, "", true, S, "open Startup Applications",
            false, false },
        { SetupStep::hotkey, pending, Symbol::circle, S, Trailing::recorder, "", false, S, "", false, false },
        { SetupStep::hotkey, satisfied, Symbol::checkmarkCircleFilled, G, Trailing::recorder, "", false, S, "", false,
            false },
        { SetupStep::hotkey, waiting, Symbol::warning, A, Trailing::recorder, "", false, S, "", true, false },
    };
    for (const RowCase &c : cases) {
        // Names each failure by step and status, with "missing" standing for nullopt, so a failing
        // row can be found inside the loop.
        SCOPED_TRACE(caseName(c.step).toStdString() + " "
            + (c.status ? caseName(*c.status).toStdString() : std::string("missing")));
        const auto state = SetupStepRowState::make(c.step, c.status);
        EXPECT_EQ(state.symbol, c.symbol);
        EXPECT_EQ(state.symbolTone, c.symbolTone);
        EXPECT_EQ(state.trailing, c.trailing);
        // Rows with no button leave actionTitle unconstrained.
        if (c.trailing == Trailing::action) {
            EXPECT_EQ(state.actionTitle, QString::fromUtf8(c.actionTitle));
        }
        EXPECT_EQ(state.remedy.has_value(), c.remedy);
        if (c.remedy) {
            // This dereferences c.status, so every row with remedy true must give a status. The
            // wording comes from remedyText, so the table itself checks only presence and tone.
            EXPECT_EQ(state.remedy, remedyText(c.step, *c.status));
            EXPECT_EQ(state.remedyTone, c.remedyTone);
        }
        // An absent link compares as an empty string, matching the "" entries in the table.
        EXPECT_EQ(state.link ? state.link->label : QString(), QString::fromUtf8(c.linkLabel));
        EXPECT_EQ(state.conflictNote.has_value(), c.conflictNote);
        EXPECT_EQ(state.showsSignInForm, c.signInForm);
        // No error is passed to make here, so every row expects none.
        EXPECT_FALSE(state.error);
    }
}

TEST(SetupStepRowStateTest, AMicrophoneRequestNoServerAnsweredSaysWhyAndOffersToCheckAgain)
{
    // The sixth argument true flags the sound system as unreachable. For a pending microphone it
    // turns the row into an amber warning with a "Check Again" button and its own remedy and
    // label.
    const auto state = SetupStepRowState::make(SetupStep::microphone, pending, std::nullopt, std::nullopt, true, true);
    EXPECT_EQ(state.symbol, Symbol::warning);
    EXPECT_EQ(state.symbolTone, ContentTone::amber);
    EXPECT_EQ(state.trailing, Trailing::action);
    EXPECT_EQ(state.actionTitle, QStringLiteral("Check Again"));
    EXPECT_EQ(state.remedy,
        QStringLiteral("Velmora can't reach this computer's sound system, so it can't use the microphone. Log out and "
                       "back in, or ask whoever looks after this computer to check that PulseAudio or PipeWire is "
                       "running, then check again."));
    EXPECT_EQ(state.remedyTone, ContentTone::amber);
    // The accessible label uses this status phrase in place of the usual "not set up".
    EXPECT_EQ(state.accessibleLabel, QStringLiteral("Microphone, can't reach the sound system"));
    // Desktop settings cannot start a sound server.
    EXPECT_FALSE(state.link);
    EXPECT_FALSE(state.settingsInstruction);

    // Only a microphone still pending has this to say.
    for (const auto &[step, status] :
        { std::pair { SetupStep::microphone, satisfied }, std::pair { SetupStep::microphone, denied },
            std::pair { SetupStep::systemAudio, pending }, std::pair { SetupStep::notifications, pending } }) {
        SCOPED_TRACE(caseName(step).toStdString() + " " + caseName(status).toStdString());
        const auto other = SetupStepRowState::make(step, status, std::nullopt, std::nullopt, true, true);
        EXPECT_EQ(other, SetupStepRowState::make(step, status));
    }
}

// The third argument names the step whose action is running. The priority is recorder, then
// progress, then button. So a hotkey row keeps its recorder even while hotkey is working, while a
// microphone or system audio row swaps its button for progress.
TEST(SetupStepRowStateTest, TheRecorderWinsOverProgressAndProgressOverTheButton)
{
    EXPECT_EQ(SetupStepRowState::make(SetupStep::hotkey, pending, SetupStep::hotkey).trailing, Trailing::recorder);
    EXPECT_EQ(
        SetupStepRowState::make(SetupStep::microphone, pending, SetupStep::microphone).trailing, Trailing::progress);
    EXPECT_EQ(
        SetupStepRowState::make(SetupStep::systemAudio, waiting, SetupStep::systemAudio).trailing, Trailing::progress);
    // Another step's action leaves this row's button in place.
    EXPECT_EQ(
        SetupStepRowState::make(SetupStep::notifications, pending, SetupStep::microphone).trailing, Trailing::action);
    // Sign-in never gets a button, even while "working".
    EXPECT_EQ(SetupStepRowState::make(SetupStep::signIn, pending).trailing, Trailing::none);
}

// The label is the step title, a comma, then status words. A missing status reads like pending. A
// held hotkey adds a second clause saying another app is using it.
TEST(SetupStepRowStateTest, AccessibleLabelsAreTitleCommaStatusWords)
{
    const struct
    {
        SetupStep step;
        std::optional<SetupStatus> status;
        const char *label;
    } cases[] = {
        { SetupStep::microphone, pending, "Microphone, not set up" },
        { SetupStep::microphone, std::nullopt, "Microphone, not set up" },
        { SetupStep::microphone, satisfied, "Microphone, done" },
        { SetupStep::microphone, denied, "Microphone, turned off in Settings" },
        { SetupStep::systemAudio, waiting, "System Audio Recording, not confirmed yet" },
        { SetupStep::hotkey, waiting, "Keyboard shortcut, unavailable, another app is using it" },
        { SetupStep::launchAtLogin, waiting, "Start at login, not confirmed yet" },
        { SetupStep::signIn, satisfied, "Sign in to Velmora, done" },
    };
    // Only the two-argument form is used, so these labels assume no running step, no error and a
    // settings program.
    for (const auto &c : cases)
        EXPECT_EQ(SetupStepRowState::make(c.step, c.status).accessibleLabel, QString::fromUtf8(c.label));
}

// Each row calls link-> directly, so each case there must produce a link. Notifications denied and
// hotkey waiting are checked for having no link at all.
TEST(SetupStepRowStateTest, LinksOpenTheirStepsPane)
{
    EXPECT_EQ(SetupStepRowState::make(SetupStep::microphone, denied).link->pane, SystemSettingsPane::microphone);
    EXPECT_EQ(
        SetupStepRowState::make(SetupStep::systemAudio, waiting).link->pane, SystemSettingsPane::systemAudioRecording);
    EXPECT_EQ(SetupStepRowState::make(SetupStep::notifications, waiting).link->pane, SystemSettingsPane::notifications);
    EXPECT_FALSE(SetupStepRowState::make(SetupStep::notifications, denied).link);
    EXPECT_EQ(SetupStepRowState::make(SetupStep::launchAtLogin, waiting).link->pane, SystemSettingsPane::loginItems);
    EXPECT_FALSE(SetupStepRowState::make(SetupStep::hotkey, waiting).link);
}

// With the fifth argument false, meaning no settings program, no row may offer a link. A row gives
// a settingsInstruction instead, unless its remedy already names the place to go. Those rows
// expect an empty instruction, as the quoted microphone remedy shows.
TEST(SetupStepRowStateTest, WithoutASettingsProgramARowSaysWhereToGoUnlessItsRemedyAlreadyDoes)
{
    const struct
    {
        SetupStep step;
        SetupStatus status;
        const char *instruction; ///< empty: none
    } cases[] = {
        { SetupStep::microphone, denied, "" }, // "… Turn it on in Sound settings."
        { SetupStep::microphone, waiting, "Open your desktop's Sound settings." },
        { SetupStep::systemAudio, waiting, "" },
        { SetupStep::systemAudio, denied, "Open your desktop's Sound settings." },
        { SetupStep::notifications, denied, "" },
        { SetupStep::notifications, waiting, "Open your desktop's Notification settings." },
        { SetupStep::launchAtLogin, waiting, "" },
        { SetupStep::launchAtLogin, denied, "Open your desktop's Startup Applications." },
        { SetupStep::hotkey, waiting, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(caseName(c.step).toStdString() + " " + caseName(c.status).toStdString());
        // The running step and the error are nullopt so that only the settings-program flag
        // differs from the call on the last line of the loop.
        const auto state = SetupStepRowState::make(c.step, c.status, std::nullopt, std::nullopt, false);
        EXPECT_FALSE(state.link) << "a link with no program behind it does nothing";
        EXPECT_EQ(state.settingsInstruction.value_or(QString()), QString::fromUtf8(c.instruction));
        // The same step and status with default arguments give no instruction, because the link
        // carries it.
        EXPECT_FALSE(SetupStepRowState::make(c.step, c.status).settingsInstruction) << "a program: the link";
    }
}

// An error string is expected to show only on the start-at-login row, whatever its status among
// the three tried. A microphone row drops it, and an empty QString counts as no error.
TEST(SetupStepRowStateTest, AFailedStartAtLoginShowsItsErrorUnderThatStepOnly)
{
    const QString error = QStringLiteral("Velmora couldn't set itself to start at login.");
    for (SetupStatus status : { pending, satisfied, waiting })
        EXPECT_EQ(SetupStepRowState::make(SetupStep::launchAtLogin, status, std::nullopt, error).error, error);
    EXPECT_FALSE(SetupStepRowState::make(SetupStep::microphone, pending, std::nullopt, error).error);
    EXPECT_FALSE(SetupStepRowState::make(SetupStep::launchAtLogin, pending, std::nullopt, QString()).error);
}

// Only sign-in, microphone and system audio decide readiness. In the first case, denied
// notifications and a held hotkey still count as ready. The summary lists the unfinished required
// steps in a fixed order, and an empty map lists all three.
TEST(FirstRunViewStateTest, OnlyTheRequiredStepsDecideTheSummaryAndTheButton)
{
    const struct
    {
        SetupStatuses statuses;
        bool ready;
        const char *summary;
    } cases[] = {
        { { { SetupStep::signIn, satisfied }, { SetupStep::microphone, satisfied },
              { SetupStep::systemAudio, satisfied }, { SetupStep::notifications, denied },
              { SetupStep::launchAtLogin, pending }, { SetupStep::hotkey, waiting } },
            true, "You're ready to record a visit." },
        { { { SetupStep::signIn, satisfied }, { SetupStep::microphone, denied },
              { SetupStep::systemAudio, satisfied } },
            false, "Still needed: Microphone." },
        { {}, false, "Still needed: Sign in to Velmora, Microphone, System Audio Recording." },
        { { { SetupStep::signIn, pending }, { SetupStep::microphone, pending }, { SetupStep::systemAudio, waiting } },
            false, "Still needed: Sign in to Velmora, Microphone, System Audio Recording." },
        // A missing entry counts like pending.
        { { { SetupStep::signIn, satisfied }, { SetupStep::microphone, satisfied } }, false,
            "Still needed: System Audio Recording." },
    };
    for (const auto &c : cases) {
        const auto state = FirstRunViewState::make(c.statuses);
        EXPECT_EQ(state.isReady, c.ready);
        EXPECT_EQ(state.summary, QString::fromUtf8(c.summary));
        // The tone and the button title follow isReady alone.
        EXPECT_EQ(state.summaryTone, c.ready ? ContentTone::green : ContentTone::secondary);
        EXPECT_EQ(state.buttonTitle, c.ready ? QStringLiteral("Done") : QStringLiteral("Close"));
    }
}

// A problem the provider can fix is expected to show as an amber warning. Any other problem shows
// as a red wrench. The summary and remedy pass through unchanged, markup included.
TEST(PreflightProblemRowStateTest, OnlyTheProblemTheUserCanFixIsAmber)
{
    LaunchPreflight::Problem problem;
    problem.summary = QStringLiteral("<b>summary</b>");
    problem.remedy = QStringLiteral("remedy");
    problem.code.kind = LaunchPreflight::ProblemCode::Case::outsideApplications;
    problem.isProviderFixable = true;
    auto state = PreflightProblemRowState::make(problem);
    EXPECT_EQ(state.symbol, Symbol::warning);
    EXPECT_EQ(state.tone, ContentTone::amber);
    EXPECT_EQ(state.summary, problem.summary);
    EXPECT_EQ(state.remedy, problem.remedy);
    // Only the fixable flag is changed and make is called again, so the symbol and tone
    // differences come from that flag alone.
    problem.isProviderFixable = false;
    state = PreflightProblemRowState::make(problem);
    EXPECT_EQ(state.symbol, Symbol::wrenchFilled);
    EXPECT_EQ(state.tone, ContentTone::red);
}

// Recording overrides the display: the fourth case has a combination but still shows "Type
// Shortcut" and no clear button. A waiting status with a combination becomes held. An empty
// display with no recording becomes the empty phase. showsClear is true only in the set and held
// phases.
TEST(HotkeyRecorderStateTest, ShowsTheCombinationAnInvitationOrTheKeysAwaited)
{
    using Phase = HotkeyRecorderState::Phase;
    const struct
    {
        const char *display;
        SetupStatus status;
        bool recording;
        Phase phase;
        const char *text;
        bool clear;
        const char *label;
    } cases[] = {
        { "", pending, false, Phase::empty, "Record Shortcut", false, "Keyboard shortcut, none recorded" },
        { "Ctrl+Alt+V", satisfied, false, Phase::set, "Ctrl+Alt+V", true, "Keyboard shortcut, Ctrl+Alt+V" },
        { "Ctrl+Alt+V", waiting, false, Phase::held, "Ctrl+Alt+V", true,
            "Keyboard shortcut, Ctrl+Alt+V, held by another app" },
        { "Ctrl+Alt+V", satisfied, true, Phase::recording, "Type Shortcut", false,
            "Keyboard shortcut, type the keys to record" },
        { "", pending, true, Phase::recording, "Type Shortcut", false, "Keyboard shortcut, type the keys to record" },
    };
    for (const auto &c : cases) {
        // The display arrives as text, so an empty string stands for no recorded combination.
        const auto state = HotkeyRecorderState::make(QString::fromUtf8(c.display), c.status, c.recording);
        EXPECT_EQ(state.phase, c.phase);
        EXPECT_EQ(state.text, QString::fromUtf8(c.text));
        EXPECT_EQ(state.showsClear, c.clear);
        EXPECT_EQ(state.accessibleLabel, QString::fromUtf8(c.label));
    }
}
