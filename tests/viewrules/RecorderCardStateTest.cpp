/*
 * Checks RecorderCardState, which builds the popover's recorder card from a recorder state, a
 * starting flag and the current time. The card holds a status row with text, symbol and tone, the
 * level meters to show, an ordered row of buttons and whether those buttons are enabled. The
 * helpers build a capturing Recording that began at a fixed date, optionally with closed pause
 * time or an open pause. The tests cover each recorder state, button details, pauses, the
 * elapsed-time format and its clamping, and meter labels and levels.
 */
#include "VelmoraCaptureCore/views/popover/RecorderCardState.h"

#include "tests/support/QStringPrinter.h"
#include "tests/viewrules/PinnedLocale.h"

#include <limits>

namespace velmora {
namespace {

using Status = RecorderCardState::Status;
using Action = RecorderCardState::Action;

// Fixed start so every "now" in the tests is an exact offset from it, which keeps the expected
// clock texts exact.
const Date start = Date::fromSecondsSinceReferenceDate(800'000'000);

// Builds a capturing recording started at start. pausedFor is the total of closed pauses, and
// pauseOpen opens a pause 192 s after start. A ledger is attached only when either is set, so the
// default call has no pauses.
Recording recording(std::optional<CaptureMode> mode, double pausedFor = 0, bool pauseOpen = false)
{
    Recording r;
    r.id = QUuid::createUuid();
    r.startedAt = start;
    r.startMode = mode;
    r.state = Recording::State::capturing();
    if (pausedFor > 0 || pauseOpen) {
        PauseLedger ledger;
        ledger.closedSeconds = pausedFor;
        if (pauseOpen)
            ledger.pausedAt = start.addingSeconds(192);
        r.pauses = ledger;
    }
    return r;
}

// Reduces a card to its button actions in order, so a whole button row compares in one
// expectation.
std::vector<Action> actions(const RecorderCardState &card)
{
    std::vector<Action> list;
    for (const auto &button : card.buttons)
        list.push_back(button.action);
    return list;
}

class RecorderCardStateTest : public test::PinnedLocale
{
};

TEST_F(RecorderCardStateTest, EachRecorderStateHasItsRowMetersAndButtons)
{
    struct Case
    {
        const char *name;
        Recorder::State state;
        bool starting;
        Status status;
        QString text;
        QString symbol;
        ContentTone tone;
        std::vector<SourceKind> meters;
        std::vector<Action> actions;
        bool enabled;
    };
    // 42.7 s after start, which the cases expect to read 00:42, so the fraction of a second is
    // dropped rather than rounded.
    const Date now = start.addingSeconds(42.7);
    // Starting matters only for idle here, where it disables the buttons. A visit, and a recording
    // with no mode, meter system audio and the microphone, while dictation meters the microphone
    // alone. Mixing shows the start buttons, disabled, with no meters.
    const std::vector<Case> cases {
        { "idle", Recorder::State::idle(), false, Status::none, {}, {}, ContentTone::secondary, {},
            { Action::startVisit, Action::startDictation }, true },
        { "starting", Recorder::State::idle(), true, Status::none, {}, {}, ContentTone::secondary, {},
            { Action::startVisit, Action::startDictation }, false },
        { "visit", Recorder::State::capturing(recording(CaptureMode::visit)), false, Status::recording, "00:42",
            "record.circle.fill", ContentTone::red, { SourceKind::systemAudio, SourceKind::microphone },
            { Action::stop, Action::pause }, true },
        { "dictation", Recorder::State::capturing(recording(CaptureMode::dictation)), false, Status::recording, "00:42",
            "record.circle.fill", ContentTone::red, { SourceKind::microphone }, { Action::stop, Action::pause }, true },
        { "no mode counts as a visit", Recorder::State::capturing(recording(std::nullopt)), false, Status::recording,
            "00:42", "record.circle.fill", ContentTone::red, { SourceKind::systemAudio, SourceKind::microphone },
            { Action::stop, Action::pause }, true },
        { "mixing", Recorder::State::mixing(recording(CaptureMode::visit)), false, Status::finishing, "Finishing up…",
            "gearshape.2", ContentTone::secondary, {}, { Action::startVisit, Action::startDictation }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = RecorderCardState::make(c.state, c.starting, now);
        EXPECT_EQ(card.status, c.status);
        EXPECT_EQ(card.statusText, c.text);
        EXPECT_EQ(card.statusSymbol, c.symbol);
        // Tone is only compared when there is a status; for Status::none no row is shown.
        if (c.status != Status::none) {
            EXPECT_EQ(card.statusTone, c.tone);
        }
        EXPECT_EQ(card.meters, c.meters);
        EXPECT_EQ(actions(card), c.actions);
        EXPECT_EQ(card.buttonsEnabled, c.enabled);
    }
}

TEST_F(RecorderCardStateTest, ButtonsCarryTheirTitlesSymbolsAndTheOneDefaultAction)
{
    // Idle card: Start Visit is both default and primary, while Dictate is neither.
    const auto idle = RecorderCardState::make(Recorder::State::idle(), false, start);
    ASSERT_EQ(idle.buttons.size(), 2u);
    EXPECT_EQ(idle.buttons[0].title, QStringLiteral("Start Visit"));
    EXPECT_EQ(idle.buttons[0].symbol, QStringLiteral("waveform"));
    EXPECT_TRUE(idle.buttons[0].isDefault && idle.buttons[0].isPrimary);
    EXPECT_EQ(idle.buttons[1].title, QStringLiteral("Dictate"));
    EXPECT_EQ(idle.buttons[1].symbol, QStringLiteral("mic.fill"));
    EXPECT_FALSE(idle.buttons[1].isDefault || idle.buttons[1].isPrimary);

    // The starting flag is true here, to show that the capturing buttons ignore it.
    const auto running
        = RecorderCardState::make(Recorder::State::capturing(recording(CaptureMode::visit)), true, start);
    ASSERT_EQ(running.buttons.size(), 2u);
    EXPECT_EQ(running.buttons[0].title, QStringLiteral("End Recording"));
    EXPECT_EQ(running.buttons[0].symbol, QStringLiteral("stop.fill"));
    EXPECT_TRUE(running.buttons[0].isDefault);
    EXPECT_EQ(running.buttons[1].title, QStringLiteral("Pause"));
    EXPECT_EQ(running.buttons[1].symbol, QStringLiteral("pause.fill"));
    EXPECT_FALSE(running.buttons[1].isDefault);
    // Never disabled while capturing, whatever the start flag says.
    EXPECT_TRUE(running.buttonsEnabled);
}

TEST_F(RecorderCardStateTest, APauseTurnsTheRowAmberAndHoldsTheTime)
{
    // Paused at 03:12 (the pause opened 192 s in); the time stands while the pause lasts.
    const auto state = Recorder::State::capturing(recording(CaptureMode::visit, 0, true));
    // The pause opened at 192 s. At 192, 250 and 4000 s the text stays at 03:12, so the shown time
    // is taken at the pause start, not at now.
    for (double later : { 192.0, 250.0, 4000.0 }) {
        const auto card = RecorderCardState::make(state, false, start.addingSeconds(later));
        EXPECT_EQ(card.status, Status::paused);
        EXPECT_EQ(card.statusText, QStringLiteral("Paused · 03:12"));
        EXPECT_EQ(card.statusSymbol, QStringLiteral("pause.circle.fill"));
        EXPECT_EQ(card.statusTone, ContentTone::amber);
        ASSERT_EQ(card.buttons.size(), 2u);
        EXPECT_EQ(card.buttons[1].action, Action::resume);
        EXPECT_EQ(card.buttons[1].title, QStringLiteral("Resume"));
        EXPECT_EQ(card.buttons[1].symbol, QStringLiteral("play.fill"));
    }
    // Resumed after 100 s of pause: the time goes on from 03:12.
    const auto resumed = Recorder::State::capturing(recording(CaptureMode::visit, 100));
    // Worked: 293 s since start minus 100 s of closed pause leaves 193 s, which reads as 03:13.
    EXPECT_EQ(RecorderCardState::make(resumed, false, start.addingSeconds(293)).statusText, QStringLiteral("03:13"));
}

TEST_F(RecorderCardStateTest, ElapsedTextIsWholeMinutesAndSecondsWithoutHours)
{
    // Seconds are floored (0.999 gives 00:00, 3599.9 gives 59:59). Minutes run past 59 (4503 s is
    // 75 min 3 s). Negative, NaN and infinite inputs all read 00:00.
    const std::pair<double, const char *> cases[] = {
        { 0, "00:00" },
        { 0.999, "00:00" },
        { 1.0, "00:01" },
        { 42, "00:42" },
        { 247, "04:07" },
        { 3599.9, "59:59" },
        { 4503, "75:03" },
        { -5, "00:00" },
        { std::numeric_limits<double>::quiet_NaN(), "00:00" },
        { std::numeric_limits<double>::infinity(), "00:00" },
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(RecorderCardState::elapsedText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST_F(RecorderCardStateTest, ElapsedSecondsNeverGoBelowZero)
{
    const auto state = Recorder::State::capturing(recording(CaptureMode::visit));
    // The clock was set back: the start lies in the future.
    EXPECT_EQ(RecorderCardState::elapsedSeconds(state, start.addingSeconds(-30)), 0);
    EXPECT_EQ(RecorderCardState::make(state, false, start.addingSeconds(-30)).statusText, QStringLiteral("00:00"));
    // An idle state has no recording and counts zero.
    EXPECT_EQ(RecorderCardState::elapsedSeconds(Recorder::State::idle(), start), 0);
    // A finished record counts to its end, not to now.
    Recording ended = recording(CaptureMode::visit);
    // Ended 61 s in: the mixing state still reports 61 at 500 s, so a set endedAt takes the place
    // of now.
    ended.endedAt = start.addingSeconds(61);
    EXPECT_DOUBLE_EQ(RecorderCardState::elapsedSeconds(Recorder::State::mixing(ended), start.addingSeconds(500)), 61);
}

TEST_F(RecorderCardStateTest, MetersAreLabelledAndMissingLevelsReadZero)
{
    EXPECT_EQ(RecorderCardState::meterLabel(SourceKind::microphone), QStringLiteral("You"));
    EXPECT_EQ(RecorderCardState::meterLabel(SourceKind::systemAudio), QStringLiteral("Patient"));
    // Only the microphone has an entry, so the system-audio lookup shows that a missing source
    // reads 0.
    const Recorder::Levels levels { { SourceKind::microphone, 0.25f } };
    EXPECT_EQ(RecorderCardState::level(levels, SourceKind::microphone), 0.25f);
    EXPECT_EQ(RecorderCardState::level(levels, SourceKind::systemAudio), 0.0f);
}

} // namespace
} // namespace velmora
