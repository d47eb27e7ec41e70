#include "VelmoraCaptureCore/views/popover/RecorderCardView.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/LevelMeter.h"
#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"
#include "VelmoraCaptureCore/views/popover/CallPromptCard.h"
#include "VelmoraCaptureCore/views/popover/DeliveryStatusLine.h"
#include "tests/support/QStringPrinter.h"
#include "tests/views-content/ViewTestSupport.h"
#include "tools/screen-renderer/StandInPopoverModel.h"

#include <QLayout>
#include <QTest>

namespace velmora {
namespace {

// A fixed instant that every time in these tests is measured from, so no expected text depends on
// the real clock.
const Date start = Date::fromSecondsSinceReferenceDate(800'000'000);

// Builds a capturing recording with a fresh id. When paused, one pause is logged at 192 s after
// start, and that is where the paused reading "03:12" (3 × 60 + 12 = 192) comes from.
Recorder::State capturing(std::optional<CaptureMode> mode, bool paused = false)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = start;
    recording.startMode = mode;
    recording.state = Recording::State::capturing();
    if (paused) {
        PauseLedger ledger;
        ledger.pausedAt = start.addingSeconds(192);
        ledger.count = 1;
        recording.pauses = ledger;
    }
    return Recorder::State::capturing(recording);
}

// Reuses a visit capture, ends it 61 s after the start and moves both the recording and the
// recorder to mixing.
Recorder::State mixing()
{
    Recording recording = *capturing(CaptureMode::visit).recording();
    recording.endedAt = start.addingSeconds(61);
    recording.state = Recording::State::mixing();
    return Recorder::State::mixing(recording);
}

class RecorderCardViewTest : public test::ViewTest
{
protected:
    // Built on the first call only, so a test that needs the card on screen before it clicks or
    // presses keys calls this first. The clock lambda reads `now` through `this` on each call, so
    // moving `now` later changes the next refresh.
    RecorderCardView &card()
    {
        if (!m_card) {
            m_card = &place(new RecorderCardView(model));
            m_card->setClock([this] { return now; });
        }
        return *m_card;
    }
    // Copies the model's values, lets the test edit them, and hands them back as a whole.
    // processEvents then delivers any queued updates to the card before the next assertion.
    void set(const std::function<void(StandInPopoverModel::Values &)> &change)
    {
        auto values = model.values();
        change(values);
        model.set(values);
        QApplication::processEvents();
    }
    CaptureButton &button(const char *name) { return find<CaptureButton>(card(), name); }
    QWidget &widget(const char *name) { return find(card(), name); }

    StandInPopoverModel model;
    // 42.3 s after the start, so a capture reads "00:42" unless a test moves the clock.
    Date now = start.addingSeconds(42.3);

private:
    RecorderCardView *m_card = nullptr;
};

TEST_F(RecorderCardViewTest, EachRecorderStateShowsItsRowMetersAndButtons)
{
    // One recorder state per row. The booleans say which rows, meters and button sets are visible
    // and whether the buttons are enabled, and `second` is the expected text of the second button
    // in the visible row.
    struct Case
    {
        const char *name;
        Recorder::State state;
        bool starting;
        const char *cardState;
        bool elapsed, finishing, patient, you, startRow, captureButtons, enabled;
        const char *second;
    };
    // "starting" shows the idle start row but disabled. "no mode" behaves like a visit and shows
    // both meters. "mixing" hides the meters and shows the finishing line with the disabled start
    // row.
    const Case cases[] = {
        { "idle", Recorder::State::idle(), false, "idle", false, false, false, false, true, false, true, "Dictate" },
        { "starting", Recorder::State::idle(), true, "idle", false, false, false, false, true, false, false,
            "Dictate" },
        { "visit", capturing(CaptureMode::visit), false, "recording", true, false, true, true, false, true, true,
            "Pause" },
        { "dictation", capturing(CaptureMode::dictation), false, "recording", true, false, false, true, false, true,
            true, "Pause" },
        { "no mode", capturing(std::nullopt), false, "recording", true, false, true, true, false, true, true, "Pause" },
        { "paused", capturing(CaptureMode::visit, true), false, "paused", true, false, true, true, false, true, true,
            "Resume" },
        { "mixing", mixing(), false, "finishing", false, true, false, false, true, false, false, "Dictate" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set([&](auto &values) {
            values.recorder = c.state;
            values.starting = c.starting;
        });
        EXPECT_EQ(card().property("state").toString(), QString::fromLatin1(c.cardState));
        EXPECT_EQ(widget("elapsed").isVisible(), c.elapsed);
        EXPECT_EQ(widget("finishing").isVisible(), c.finishing);
        EXPECT_EQ(widget("meter-systemAudio").isVisible(), c.patient);
        EXPECT_EQ(widget("meter-microphone").isVisible(), c.you);
        EXPECT_EQ(button("startVisit").isVisible(), c.startRow);
        EXPECT_EQ(button("dictate").isVisible(), c.startRow);
        EXPECT_EQ(button("endRecording").isVisible(), c.captureButtons);
        // The second button is pause/resume while capturing and dictate otherwise, so one expected
        // text covers both rows.
        const auto &second = c.captureButtons ? button("pauseResume") : button("dictate");
        EXPECT_EQ(second.text(), QString::fromLatin1(c.second));
        EXPECT_EQ(second.accessibleName(), QString::fromLatin1(c.second));
        // The first button of whichever row is showing must be enabled exactly when the second one
        // is.
        EXPECT_EQ((c.captureButtons ? button("endRecording") : button("startVisit")).isEnabled(), c.enabled);
        EXPECT_EQ(second.isEnabled(), c.enabled);
    }
}

TEST_F(RecorderCardViewTest, StatusRowTonesAndTextsFollowThePause)
{
    set([](auto &values) { values.recorder = capturing(CaptureMode::visit); });
    auto &elapsed = find<SymbolLabel>(card(), "elapsed");
    EXPECT_EQ(elapsed.text(), QStringLiteral("00:42"));
    EXPECT_EQ(elapsed.property("tone").toString(), QStringLiteral("red"));
    EXPECT_EQ(elapsed.property("symbol").toString(), QStringLiteral("media-record-symbolic"));
    EXPECT_EQ(button("pauseResume").property("symbol").toString(), QStringLiteral("pause.fill"));

    // The clock moves to 500 s, yet the paused text below reads 03:12. The paused reading comes
    // from the pause time in the recording (192 s), not from `now`.
    now = start.addingSeconds(500);
    set([](auto &values) { values.recorder = capturing(CaptureMode::visit, true); });
    EXPECT_EQ(elapsed.text(), QStringLiteral("Paused · 03:12"));
    EXPECT_EQ(elapsed.property("tone").toString(), QStringLiteral("amber"));
    EXPECT_EQ(elapsed.property("symbol").toString(), QStringLiteral("media-playback-pause-symbolic"));
    EXPECT_EQ(button("pauseResume").property("symbol").toString(), QStringLiteral("play.fill"));

    set([](auto &values) { values.recorder = mixing(); });
    EXPECT_EQ(find<CaptureLabel>(card(), "finishing").text(), QStringLiteral("Finishing up…"));
    EXPECT_EQ(widget("finishing").property("tone").toString(), QStringLiteral("secondary"));
}

TEST_F(RecorderCardViewTest, ButtonsStatusAndDeliveryLinesDrawTheirSymbols)
{
    // "drawnSymbol" reports the symbol actually painted, which can differ from the "symbol"
    // property checked in the previous test (for example "pause" here against "pause.fill" there).
    const auto drawn = [this](const char *name) { return widget(name).property("drawnSymbol").toString(); };
    EXPECT_EQ(drawn("startVisit"), QStringLiteral("waveform"));
    EXPECT_EQ(drawn("dictate"), QStringLiteral("microphone-filled"));
    set([](auto &values) { values.recorder = capturing(CaptureMode::visit); });
    EXPECT_EQ(drawn("endRecording"), QStringLiteral("stop-filled"));
    EXPECT_EQ(drawn("pauseResume"), QStringLiteral("pause"));
    set([](auto &values) { values.recorder = capturing(CaptureMode::visit, true); });
    EXPECT_EQ(drawn("pauseResume"), QStringLiteral("play-filled"));
    set([](auto &values) { values.recorder = mixing(); });
    EXPECT_EQ(drawn("finishing"), QStringLiteral("gear"));

    using Status = DeliveryCoordinator::Status;
    // One status per visible delivery case, each paired with the symbol its text line should draw.
    const std::pair<Status, const char *> deliveries[] = {
        { Status::uploading(QUuid::createUuid()), "upload-circle" },
        { Status::delivered(QStringLiteral("r1")), "checkmark-circle-filled" },
        { Status::failed(APIError::unreachable().message()), "upload-retry" },
    };
    for (const auto &[status, symbol] : deliveries) {
        set([&](auto &values) { values.delivery = status; });
        EXPECT_EQ(drawn("deliveryText"), QString::fromLatin1(symbol));
    }

    set([](auto &values) {
        // A start prompt and a stop prompt draw different headline symbols.
        values.callPrompt = CallPromptCardState::Prompt { CallPromptCardState::Kind::start,
            QStringLiteral("Zoom call detected."), false, false };
    });
    EXPECT_EQ(drawn("callPromptHeadline"), QStringLiteral("video-call"));
    set([](auto &values) {
        values.callPrompt = CallPromptCardState::Prompt { CallPromptCardState::Kind::stop,
            QStringLiteral("The Zoom call ended."), false, true };
    });
    EXPECT_EQ(drawn("callPromptHeadline"), QStringLiteral("video-call-ended"));
}

TEST_F(RecorderCardViewTest, ElapsedTimeTurnsOverAtWholeSecondsOfTheCapture)
{
    set([](auto &values) { values.recorder = capturing(CaptureMode::visit); });
    auto &elapsed = find<SymbolLabel>(card(), "elapsed");
    EXPECT_EQ(elapsed.text(), QStringLiteral("00:42"));
    // 42.3 s in: the next redraw is due just after 43 s.
    EXPECT_GE(card().nextTickMilliseconds(), 700);
    EXPECT_LE(card().nextTickMilliseconds(), 702);

    // 42.999 s still reads 00:42 because seconds are cut, not rounded. 4503.2 s reads 75:03, so
    // minutes keep counting past 59 instead of turning into hours.
    const std::pair<double, const char *> steps[] = { { 42.999, "00:42" }, { 43.0, "00:43" }, { 4503.2, "75:03" } };
    for (const auto &[seconds, text] : steps) {
        now = start.addingSeconds(seconds);
        card().refreshElapsed();
        EXPECT_EQ(elapsed.text(), QString::fromLatin1(text)) << seconds;
    }
    // The clock set back before the start reads zero, not a negative time.
    now = start.addingSeconds(-20);
    card().refreshElapsed();
    EXPECT_EQ(elapsed.text(), QStringLiteral("00:00"));

    // While a capture is showing and the host is on screen, the card keeps its timer running.
    EXPECT_TRUE(card().isTicking());
    // Off screen the card wakes nobody; back on screen it shows the time of now.
    host.hide();
    EXPECT_FALSE(card().isTicking());
    now = start.addingSeconds(90.5);
    // Showing the host again must refresh the text at once: 90.5 s reads 01:30 without calling
    // refreshElapsed.
    host.show();
    EXPECT_TRUE(card().isTicking());
    EXPECT_EQ(elapsed.text(), QStringLiteral("01:30"));

    set([](auto &values) { values.recorder = Recorder::State::idle(); });
    // A negative delay means no redraw is scheduled once the recorder is idle.
    EXPECT_LT(card().nextTickMilliseconds(), 0);
    EXPECT_FALSE(card().isTicking());
}

TEST_F(RecorderCardViewTest, ButtonsStartPauseResumeAndEnd)
{
    // Creates the card so the buttons exist before the clicks.
    card();
    QTest::mouseClick(&button("startVisit"), Qt::LeftButton);
    QTest::mouseClick(&button("dictate"), Qt::LeftButton);
    // Each start button tells the model its own mode, and the list keeps them in press order.
    EXPECT_EQ(model.started, (QList<CaptureMode> { CaptureMode::visit, CaptureMode::dictation }));

    set([](auto &values) { values.recorder = capturing(CaptureMode::visit); });
    QTest::mouseClick(&button("pauseResume"), Qt::LeftButton);
    EXPECT_EQ(model.pauses, 1);
    set([](auto &values) { values.recorder = capturing(CaptureMode::visit, true); });
    QTest::mouseClick(&button("pauseResume"), Qt::LeftButton);
    EXPECT_EQ(model.resumes, 1);
    QTest::mouseClick(&button("endRecording"), Qt::LeftButton);
    EXPECT_EQ(model.stops, 1);

    // A disabled start row ignores presses.
    set([](auto &values) {
        values.recorder = Recorder::State::idle();
        values.starting = true;
    });
    // With `starting` set the start row is disabled, so the list stays at the two earlier starts.
    QTest::mouseClick(&button("startVisit"), Qt::LeftButton);
    EXPECT_EQ(model.started.size(), 2);
}

TEST_F(RecorderCardViewTest, ReturnPressesTheEnabledDefaultButtonOnly)
{
    card();
    host.activateWindow();
    // Key presses reach the card's default button only once the host window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QTest::keyClick(&host, Qt::Key_Return);
    // When idle, Return starts a visit, so the visit button is the default.
    EXPECT_EQ(model.started, QList<CaptureMode> { CaptureMode::visit });

    set([](auto &values) { values.starting = true; });
    // While starting, the disabled default button leaves Return without effect.
    QTest::keyClick(&host, Qt::Key_Return);
    EXPECT_EQ(model.started.size(), 1);

    set([](auto &values) {
        values.starting = false;
        values.recorder = mixing();
    });
    // While mixing, the start row is disabled and Return starts nothing.
    QTest::keyClick(&host, Qt::Key_Return);
    EXPECT_EQ(model.started.size(), 1);

    set([](auto &values) { values.recorder = capturing(CaptureMode::visit); });
    // While capturing, Return ends the recording and never pauses it: end is the default, not
    // pause/resume.
    QTest::keyClick(&host, Qt::Key_Return);
    EXPECT_EQ(model.stops, 1);
    EXPECT_EQ(model.pauses, 0);
}

TEST_F(RecorderCardViewTest, MetersShowTheirSourcesLevelsAndNames)
{
    set([](auto &values) {
        values.recorder = capturing(CaptureMode::visit);
        // Only the microphone has a level, so the system-audio meter must read 0 rather than keep
        // an older value.
        values.levels = { { SourceKind::microphone, 0.02f } };
    });
    auto &patient = find<LevelMeter>(card(), "meter-systemAudio");
    auto &you = find<LevelMeter>(card(), "meter-microphone");
    EXPECT_EQ(patient.level(), 0.0f);
    EXPECT_EQ(patient.property("tone").toString(), QStringLiteral("amber"));
    // The accessible names carry the role labels "Patient" and "You", not the source kinds.
    EXPECT_EQ(patient.accessibleName(), QStringLiteral("Patient audio level"));
    EXPECT_EQ(you.level(), 0.02f);
    EXPECT_EQ(you.property("tone").toString(), QStringLiteral("accent"));
    EXPECT_EQ(you.accessibleName(), QStringLiteral("You audio level"));
    // Patient above You.
    EXPECT_LT(patient.mapTo(&card(), QPoint()).y(), you.mapTo(&card(), QPoint()).y());

    // No event processing follows, so the meters must take new levels at once. The new list also
    // replaces the old one: the microphone returns to 0 because it is absent.
    model.setLevels({ { SourceKind::systemAudio, 0.2f } });
    EXPECT_EQ(patient.level(), 0.2f);
    EXPECT_EQ(you.level(), 0.0f);
}

TEST_F(RecorderCardViewTest, ACallPromptShowsAboveTheButtonsInEveryStateUntilCleared)
{
    const CallPromptCardState::Prompt prompt { CallPromptCardState::Kind::stop, QStringLiteral("The Zoom call ended."),
        false, true };
    // The same stop prompt is checked over idle, capturing and mixing, and must sit above
    // whichever button row is showing.
    for (const auto &state : { Recorder::State::idle(), capturing(CaptureMode::visit), mixing() }) {
        set([&](auto &values) {
            values.recorder = state;
            values.callPrompt = prompt;
        });
        // This local `card` hides the fixture method, hence `this->card()` below.
        auto &card = find<CallPromptCard>(this->card(), "callPrompt");
        ASSERT_TRUE(card.isVisible());
        const QWidget &buttons
            = state.is(Recorder::State::Case::capturing) ? button("endRecording") : button("startVisit");
        EXPECT_LT(card.mapTo(&this->card(), QPoint()).y(), buttons.mapTo(&this->card(), QPoint()).y());
    }
    // After the loop the stop prompt is still set, over the mixing state.
    auto &prompted = find<CallPromptCard>(card(), "callPrompt");
    EXPECT_EQ(find<CaptureLabel>(prompted, "callPromptHeadline").text(), QStringLiteral("The Zoom call ended."));
    EXPECT_EQ(find<CaptureLabel>(prompted, "callPromptHeadline").property("tone").toString(), QStringLiteral("indigo"));
    EXPECT_EQ(find<CaptureLabel>(prompted, "callPromptExplanation").text(),
        QStringLiteral("Velmora is paused, not stopped."));
    auto &decline = find<CaptureButton>(prompted, "callPromptDecline");
    EXPECT_EQ(decline.text(), QStringLiteral("Keep Recording"));
    EXPECT_EQ(decline.styleName(), QStringLiteral("link"));
    // The decline link reports to the model. It is the "Keep Recording" choice for a stop prompt.
    QTest::mouseClick(&decline, Qt::LeftButton);
    EXPECT_EQ(model.declines, 1);

    set([](auto &values) {
        values.callPrompt = CallPromptCardState::Prompt { CallPromptCardState::Kind::start,
            QStringLiteral("Zoom call detected."), false, false };
    });
    // The same decline button is reused. Its text follows the prompt kind, and a start prompt has
    // no explanation line.
    EXPECT_EQ(decline.text(), QStringLiteral("Not Now"));
    EXPECT_FALSE(find<CaptureLabel>(prompted, "callPromptExplanation").isVisible());
    set([](auto &values) { values.callPrompt.reset(); });
    EXPECT_FALSE(prompted.isVisible());
}

TEST_F(RecorderCardViewTest, DeliveryLineFollowsTheCoordinatorAndRetriesOnlyWhatWillRetry)
{
    using Status = DeliveryCoordinator::Status;
    struct Case
    {
        Status status;
        const char *state;
        const char *tone;
        bool reason;
        bool retry;
    };
    // Failures are told apart by their reason text. An unreachable service is retried and offers
    // "Retry now". An expired session waits for sign-in, and a missing file waits for attention;
    // neither offers a retry.
    const Case cases[] = {
        { Status::idle(), "idle", "secondary", false, false },
        { Status::uploading(QUuid::createUuid()), "uploading", "secondary", false, false },
        { Status::delivered(QStringLiteral("r1")), "delivered", "green", false, false },
        { Status::failed(APIError::unreachable().message()), "retrying", "amber", true, true },
        { Status::failed(APIError::sessionExpired().message()), "waitsForSignIn", "amber", true, false },
        { Status::failed(DeliveryCoordinator::missingFileReason), "waitsForAttention", "amber", true, false },
    };
    auto &line = find<DeliveryStatusLine>(card(), "deliveryStatus");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        set([&](auto &values) { values.delivery = c.status; });
        EXPECT_EQ(line.property("state").toString(), QString::fromLatin1(c.state));
        // The idle status hides the whole line, so the inner labels are not checked for it.
        EXPECT_EQ(line.isVisible(), c.status.kind != Status::Case::idle);
        if (c.status.kind == Status::Case::idle)
            continue;
        EXPECT_EQ(find<CaptureLabel>(line, "deliveryText").property("tone").toString(), QString::fromLatin1(c.tone));
        EXPECT_EQ(find<CaptureLabel>(line, "deliveryReason").isVisible(), c.reason);
        if (c.reason) {
            EXPECT_EQ(find<CaptureLabel>(line, "deliveryReason").text(), c.status.text);
        }
        EXPECT_EQ(find<CaptureButton>(line, "retryNow").isVisible(), c.retry);
    }

    set([](auto &values) { values.delivery = Status::failed(QStringLiteral("Upload failed (500).")); });
    EXPECT_EQ(find<CaptureLabel>(line, "deliveryText").text(),
        QStringLiteral("Upload failed. The recording is safe on this computer and will retry."));
    // Both clicks reach the model, so the button itself does not block repeated presses.
    QTest::mouseClick(&find<CaptureButton>(line, "retryNow"), Qt::LeftButton);
    QTest::mouseClick(&find<CaptureButton>(line, "retryNow"), Qt::LeftButton);
    EXPECT_EQ(model.retries, 2);
}

TEST_F(RecorderCardViewTest, AnIdleDeliveryLineTakesNoRoomBelowTheButtons)
{
    card();
    host.layout();
    // Lays the card out once so the baseline height is taken from a settled layout.
    card().adjustSize();
    const int withoutLine = card().sizeHint().height();
    set([](auto &values) { values.delivery = DeliveryCoordinator::Status::uploading(QUuid::createUuid()); });
    EXPECT_GT(card().sizeHint().height(), withoutLine);
    set([](auto &values) { values.delivery = DeliveryCoordinator::Status::idle(); });
    // Back to idle, the hidden line must give back all of its room: the height equals the baseline
    // exactly.
    EXPECT_EQ(card().sizeHint().height(), withoutLine);
}

} // namespace
} // namespace velmora
