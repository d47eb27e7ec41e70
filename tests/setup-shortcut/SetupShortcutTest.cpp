/*
 * Drives the first-run window on an X display to check the hotkey step from recording a chord to
 * starting a visit. SetUp builds a KeyboardShortcuts over the fixture's settings file and wires
 * its toggleVisit release to a HotkeyController whose dependencies are lambdas over this fixture.
 * It then shows a FirstRunWindow over a model sharing those shortcuts and finds the hotkey row's
 * recorder by object name. Tests click the recorder, type chords either through the X server or
 * straight into the widget, and read the stored shortcut, the state names and the visit counter.
 */
#include "shortcut/ShortcutFixture.h"

#include "VelmoraCaptureCore/app/HotkeyController.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/FirstRunWindow.h"
#include "VelmoraCaptureCore/views/setup/HotkeyRecorder.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"
#include "tools/screen-renderer/StandInSetupWindowModel.h"

#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

/// A notice that is always delivered.
class AcceptingNotice final : public ShortcutNoticePosting
{
public:
    // Resolves at once with true, so the controller never sees a notice go undelivered.
    QCoro::Task<bool> post(QString, QString) override { co_return true; }
};

// An already finished task, returned by every dependency that must hand back a QCoro::Task<>.
QCoro::Task<> nothing()
{
    co_return;
}

/// The setup window over a shortcut component that listens as the application's does: each release goes
/// to a shortcut controller, whose visits start in a stand-in recorder.
class SetupShortcutTest : public ShortcutFixture
{
protected:
    void SetUp() override
    {
        ShortcutFixture::SetUp();
        // When the base fixture skipped the test, nothing below is built and the members stay null
        // for TearDown.
        if (IsSkipped())
            return;
        shortcuts = std::make_unique<KeyboardShortcuts>(settingsFile());
        // A controller is built for each release; its dependencies reach phase and model through
        // this, so state left by an earlier press carries over to the next.
        shortcuts->onKeyUp(KeyboardShortcuts::toggleVisit, [this] { HotkeyController(dependencies()).handleHotkey(); });
        model = std::make_unique<StandInSetupWindowModel>(settingsFile(), *shortcuts);
        model->setSignedIn(true);
        owner = std::make_unique<FirstRunWindow>(*model);
        owner->show();
        // Chords sent through the X server go to the focused window, so the test waits for
        // activation before going on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(owner->window()));
        row = owner->content()->row(SetupStep::hotkey);
        // Found by object name; the widget belongs to the window's tree and dies with owner.
        recorder = row->findChild<HotkeyRecorder *>(QStringLiteral("hotkeyRecorder"));
        ASSERT_TRUE(recorder);
    }
    void TearDown() override
    {
        // Reset in reverse order of creation: the window refers to the model, and the model to the
        // shortcuts.
        owner.reset();
        model.reset();
        shortcuts.reset();
    }

    // Always signed in and never starting; startVisit counts visits, switches phase to capturing
    // and tells the model it is capturing, which is what closes the setup window in the first
    // test.
    HotkeyController::Dependencies dependencies()
    {
        HotkeyController::Dependencies d;
        d.restoreSession = [] { return nothing(); };
        d.isSignedIn = [] { return true; };
        d.isStarting = [] { return false; };
        d.phase = [this] { return phase; };
        d.startVisit = [this](CaptureMode) {
            ++visitsStarted;
            phase = Recorder::State::Case::capturing;
            model->setCapturing(true);
            return nothing();
        };
        d.stopVisit = [this] {
            phase = Recorder::State::Case::idle;
            return nothing();
        };
        // An empty optional reports no capture fault.
        d.captureFault = [] { return std::optional<QString>(); };
        d.notice = std::make_shared<AcceptingNotice>();
        // Sound and milestones are dropped; the tests check only the visit count and the window.
        d.beep = [] {};
        d.milestone = [](const QString &, const QString &, const QMap<QString, QString> &) {};
        return d;
    }

    std::unique_ptr<KeyboardShortcuts> shortcuts;
    std::unique_ptr<StandInSetupWindowModel> model;
    std::unique_ptr<FirstRunWindow> owner;
    SetupStepRow *row = nullptr;
    HotkeyRecorder *recorder = nullptr;
    // Shared with the controller through d.phase: startVisit sets it to capturing, stopVisit back
    // to idle.
    Recorder::State::Case phase = Recorder::State::Case::idle;
    // Counts startVisit calls: 0 while a chord is being recorded, 1 after the stored chord is
    // pressed once.
    int visitsStarted = 0;
};

} // namespace

// Clicking arms the recorder, so the first Ctrl+Alt+R becomes the new chord instead of starting a
// visit; the second press reaches the controller through the X grab.
TEST_F(SetupShortcutTest, AChordTypedIntoTheRecorderIsStoredAndThenStartsAVisit)
{
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    ASSERT_TRUE(recorder->hasFocus());
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+r") }));

    const QKeyCombination ctrlAltR(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R);
    // The chord arrives asynchronously from the X server, so the live store is polled rather than
    // read at once.
    ASSERT_TRUE(waitUntil([&] { return shortcuts->shortcut(KeyboardShortcuts::toggleVisit) == ctrlAltR; }));
    // A second KeyboardShortcuts reads the settings file, proving the chord was written to disk
    // and not only held in memory.
    EXPECT_EQ(KeyboardShortcuts(settingsFile()).shortcut(KeyboardShortcuts::toggleVisit), ctrlAltR);
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(recorder->stateName(), QStringLiteral("set"));
    EXPECT_EQ(row->stateName(), QStringLiteral("satisfied"));
    EXPECT_TRUE(owner->content()->row(SetupStep::hotkey)->rowState().conflictNote == std::nullopt);
    EXPECT_EQ(visitsStarted, 0);

    // The shortcut now works from anywhere; the visit's start closes the setup window.
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+r") }));
    EXPECT_TRUE(waitUntil([&] { return visitsStarted == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !owner->window()->isVisible(); }));
}

// Another X client grabs Ctrl+Alt+B (Control plus Mod1) first: the recorder still stores the chord
// but reports it as held, the row stays waiting with its conflict note shown, and pressing it
// starts nothing.
TEST_F(SetupShortcutTest, AChordAnotherApplicationHoldsIsReportedInTheRowAndTheRecorder)
{
    OtherClientGrab other("b", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    ASSERT_TRUE(other.held());
    // The other client takes these keys from the X server, so they are typed straight into the control.
    QTest::mouseClick(recorder, Qt::LeftButton);
    // Sent as a Qt event directly to the widget, since through the X server the other client would
    // receive these keys.
    QTest::keyClick(recorder, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);

    EXPECT_EQ(shortcuts->displayText(KeyboardShortcuts::toggleVisit), QStringLiteral("Ctrl+Alt+B"));
    EXPECT_EQ(recorder->stateName(), QStringLiteral("held"));
    EXPECT_EQ(row->stateName(), QStringLiteral("waiting"));
    auto *note = row->findChild<CaptureLabel *>(QStringLiteral("conflictNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+b") }));
    // Lets pending events run before asserting that no visit started.
    settle();
    EXPECT_EQ(visitsStarted, 0);

    // A free chord clears the report.
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+n") }));
    // The row changes asynchronously once the new chord arrives, so it is polled.
    EXPECT_TRUE(waitUntil([&] { return row->stateName() == u"satisfied"; }));
    EXPECT_FALSE(note->isVisible());
}
