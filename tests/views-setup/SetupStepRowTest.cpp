/*
 * Widget tests of SetupStepRow. Each test sets values on the model or its permissions object, then
 * calls build() to lay out one row per setup step in a shown host. It then drives buttons, links
 * and the shortcut recorder with mouse and key clicks. Finally it reads object-named children
 * back: visibility, texts, state names, symbol names and tones. Requests finish asynchronously, so
 * tests wait on setup->working() or a row's stateName() with QTest::qWaitFor.
 * permissions().close() holds a request in flight until open() lets it finish, which is how a row
 * is caught mid-request.
 */
#include "SetupViewTest.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/popover/SignInView.h"
#include "VelmoraCaptureCore/views/setup/HotkeyRecorder.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRow.h"
#include "VelmoraCaptureCore/views/setup/SetupSymbolView.h"

#include <QApplication>
#include <QVBoxLayout>

using namespace velmora;
using namespace velmora::test;

namespace {

// Fixture holding the setup model, the host widget and a step-to-row map; the map's pointers are
// non-owning and are filled only by build().
class SetupStepRowTest : public SetupViewTest
{
protected:
    // Tests set their permissions and model values before calling this. The 388×900 host is tall
    // enough for every row, and processEvents lets showing and layout finish before any visibility
    // check.
    void build()
    {
        // Each build() makes a fresh FirstRunModel from the shared window model, so statuses start
        // from whatever the permissions object says at this moment.
        setup = model().makeSetupModel();
        host = std::make_unique<QWidget>();
        host->resize(388, 900);
        auto *column = new QVBoxLayout(host.get());
        for (SetupStep step : allSetupSteps())
            column->addWidget(rows[step] = new SetupStepRow(model(), *setup, step));
        host->show();
        QApplication::processEvents();
    }
    // Valid only after build(): QMap::value gives nullptr for a step that has no row.
    SetupStepRow &row(SetupStep step) { return *rows.value(step); }
    // Looks up the row's child named "actionButton"; find throws std::runtime_error when no such
    // child exists, which fails the test instead of crashing it.
    QAbstractButton &button(SetupStep step) { return find<QAbstractButton>(row(step), QStringLiteral("actionButton")); }
    CaptureLabel &label(SetupStep step, const char *name)
    {
        // The child name comes in as a C string and is converted as Latin-1 for findChild.
        return find<CaptureLabel>(row(step), QString::fromLatin1(name));
    }
    SetupSymbolView &symbol(SetupStep step) { return find<SetupSymbolView>(row(step), QStringLiteral("symbol")); }

    // Declared before host, so it is destroyed after host and the rows built over *setup go first.
    std::unique_ptr<FirstRunModel> setup;
    std::unique_ptr<QWidget> host;
    // Non-owning pointers into host's children, keyed by step.
    QMap<SetupStep, SetupStepRow *> rows;
};

} // namespace

// Traces one request through its three looks: before (grey circle, "Allow Microphone", "not set
// up"), during (progress, no button), and after (green checkmark, no button or progress, "done").
TEST_F(SetupStepRowTest, APermissionStepShowsProgressWhileAskingAndItsAnswerAfterwards)
{
    build();
    EXPECT_EQ(symbol(SetupStep::microphone).symbolName(), QStringLiteral("circle"));
    EXPECT_EQ(symbol(SetupStep::microphone).toneName(), QStringLiteral("secondary"));
    EXPECT_EQ(button(SetupStep::microphone).text(), QStringLiteral("Allow Microphone"));
    EXPECT_EQ(find(row(SetupStep::microphone), QStringLiteral("heading")).accessibleName(),
        QStringLiteral("Microphone, not set up"));

    // With permissions closed the microphone request cannot finish, so the progress indicator can
    // be checked while setup is working.
    permissions().close();
    click(button(SetupStep::microphone));
    EXPECT_TRUE(shows(find(row(SetupStep::microphone), QStringLiteral("progress"))));
    EXPECT_FALSE(shows(button(SetupStep::microphone)));
    // The other steps keep their buttons, and a press on one while the request runs is not queued.
    ASSERT_TRUE(shows(button(SetupStep::notifications)));
    // This press lands while setup->working() is true; the zero count of requestNotifications
    // after everything settles shows it was dropped, not run later.
    click(button(SetupStep::notifications));
    permissions().open();
    // open() releases the held microphone request; this waits until setup is no longer working.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !setup->working(); }));
    EXPECT_EQ(permissions().count(QStringLiteral("requestNotifications")), 0);
    EXPECT_TRUE(shows(button(SetupStep::notifications)));

    EXPECT_EQ(row(SetupStep::microphone).stateName(), QStringLiteral("satisfied"));
    EXPECT_EQ(symbol(SetupStep::microphone).symbolName(), QStringLiteral("checkmark"));
    EXPECT_EQ(symbol(SetupStep::microphone).toneName(), QStringLiteral("green"));
    EXPECT_FALSE(shows(find(row(SetupStep::microphone), QStringLiteral("progress"))));
    EXPECT_FALSE(shows(button(SetupStep::microphone)));
    EXPECT_EQ(find(row(SetupStep::microphone), QStringLiteral("heading")).accessibleName(),
        QStringLiteral("Microphone, done"));
}

// A microphone answer of pending stands for no sound server. The row then shows an amber remedy
// with noSoundSystemText, a warning symbol and "Check Again". A second press with a satisfied
// answer settles the step and hides the remedy.
TEST_F(SetupStepRowTest, AllowMicrophoneWithNoSoundServerSaysWhyAndChecksAgain)
{
    // No server answers the request: the step stays pending.
    permissions().microphoneAnswer = SetupStatus::pending;
    // microphoneAnswer is set first, so the row's own request gets the pending answer.
    build();
    EXPECT_FALSE(shows(label(SetupStep::microphone, "remedy")));
    click(button(SetupStep::microphone));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !setup->working(); }));
    EXPECT_EQ(row(SetupStep::microphone).stateName(), QStringLiteral("pending"));
    ASSERT_TRUE(shows(label(SetupStep::microphone, "remedy")));
    EXPECT_EQ(label(SetupStep::microphone, "remedy").text(), SetupStepRowState::noSoundSystemText);
    EXPECT_EQ(label(SetupStep::microphone, "remedy").toneName(), QStringLiteral("amber"));
    EXPECT_EQ(symbol(SetupStep::microphone).symbolName(), QStringLiteral("warning"));
    EXPECT_EQ(button(SetupStep::microphone).text(), QStringLiteral("Check Again"));
    EXPECT_EQ(find(row(SetupStep::microphone), QStringLiteral("heading")).accessibleName(),
        QStringLiteral("Microphone, can't reach the sound system"));

    // Once the server runs, checking again settles the step and the explanation goes.
    permissions().microphoneAnswer = SetupStatus::satisfied;
    // Check Again sends requestMicrophone again, this time answered satisfied.
    click(button(SetupStep::microphone));
    EXPECT_TRUE(QTest::qWaitFor([&] { return row(SetupStep::microphone).stateName() == u"satisfied"; }));
    EXPECT_FALSE(shows(label(SetupStep::microphone, "remedy")));
    // One request from the first press and one from Check Again.
    EXPECT_EQ(permissions().count(QStringLiteral("requestMicrophone")), 2);
}

// A denied microphone shows an amber warning, the denied remedy and an "open settings" link, and
// no action button. The link records the microphone pane in model().opened. A system-audio probe
// answering waiting gives a clock symbol, a secondary-toned remedy and "Check Again". Pressing it
// again with a satisfied answer runs checkSystemAudio a second time and removes the link.
TEST_F(SetupStepRowTest, ARefusedOrUnconfirmedStepShowsItsRemedyAndOpensItsSettingsPage)
{
    // Denied from the start, so build() shows the remedy without any click.
    permissions().microphone = SetupStatus::denied;
    permissions().probeAnswer = SetupStatus::waiting;
    build();
    EXPECT_EQ(symbol(SetupStep::microphone).symbolName(), QStringLiteral("warning"));
    EXPECT_EQ(symbol(SetupStep::microphone).toneName(), QStringLiteral("amber"));
    EXPECT_FALSE(shows(button(SetupStep::microphone)));
    EXPECT_TRUE(shows(label(SetupStep::microphone, "remedy")));
    EXPECT_EQ(label(SetupStep::microphone, "remedy").text(), remedyText(SetupStep::microphone, SetupStatus::denied));
    EXPECT_EQ(label(SetupStep::microphone, "remedy").toneName(), QStringLiteral("amber"));
    auto &link = find<QAbstractButton>(row(SetupStep::microphone), QStringLiteral("settingsLink"));
    EXPECT_EQ(link.text(), QStringLiteral("open settings"));
    click(link);
    // opened lists every settings pane the rows asked to open, in order; exactly one so far.
    EXPECT_EQ(model().opened, QList<SystemSettingsPane> { SystemSettingsPane::microphone });

    click(button(SetupStep::systemAudio));
    // The first probe answers waiting, as set above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row(SetupStep::systemAudio).stateName() == u"waiting"; }));
    EXPECT_EQ(button(SetupStep::systemAudio).text(), QStringLiteral("Check Again"));
    EXPECT_EQ(symbol(SetupStep::systemAudio).symbolName(), QStringLiteral("clock"));
    EXPECT_EQ(label(SetupStep::systemAudio, "remedy").toneName(), QStringLiteral("secondary"));
    click(find<QAbstractButton>(row(SetupStep::systemAudio), QStringLiteral("settingsLink")));
    // The second link opens the system audio recording pane, appended after the microphone one.
    EXPECT_EQ(model().opened.last(), SystemSettingsPane::systemAudioRecording);

    // Check Again runs the probe again.
    permissions().probeAnswer = SetupStatus::satisfied;
    click(button(SetupStep::systemAudio));
    EXPECT_TRUE(QTest::qWaitFor([&] { return row(SetupStep::systemAudio).stateName() == u"satisfied"; }));
    // Two probes: the first press and Check Again.
    EXPECT_EQ(permissions().count(QStringLiteral("checkSystemAudio")), 2);
    EXPECT_FALSE(shows(find(row(SetupStep::systemAudio), QStringLiteral("settingsLink"))));
}

// With settingsProgram false, no row shows a settings link. A denied microphone keeps only its
// remedy. A waiting notifications step instead shows a settingsInstruction label naming where to
// go.
TEST_F(SetupStepRowTest, WithoutASettingsProgramNoRowOffersALinkThatCannotOpen)
{
    model().settingsProgram = false;
    permissions().microphone = SetupStatus::denied;
    permissions().notifications = SetupStatus::waiting;
    build();
    for (SetupStep step : allSetupSteps())
        EXPECT_FALSE(shows(find(row(step), QStringLiteral("settingsLink")))) << caseName(step).toStdString();
    // The microphone's remedy names the place already; the unconfirmed notifications say where to go.
    EXPECT_TRUE(shows(label(SetupStep::microphone, "remedy")));
    EXPECT_FALSE(shows(label(SetupStep::microphone, "settingsInstruction")));
    EXPECT_TRUE(shows(label(SetupStep::notifications, "settingsInstruction")));
    EXPECT_EQ(label(SetupStep::notifications, "settingsInstruction").text(),
        QStringLiteral("Open your desktop's Notification settings."));
}

// A launch-at-login failure text appears as a red loginItemError after the press. The button stays
// so the step can be retried. The error goes only once a refresh has completed and the model emits
// changed().
TEST_F(SetupStepRowTest, AFailedStartAtLoginShowsItsErrorUntilTheNextRefresh)
{
    permissions().launchAtLoginFailure = QStringLiteral("Velmora couldn't set itself to start at login.");
    build();
    EXPECT_FALSE(shows(label(SetupStep::launchAtLogin, "loginItemError")));
    click(button(SetupStep::launchAtLogin));
    // The failure does not leave setup working; the wait ends once the attempt is done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !setup->working(); }));
    EXPECT_TRUE(shows(label(SetupStep::launchAtLogin, "loginItemError")));
    // The label shows the permissions object's failure string unchanged.
    EXPECT_EQ(label(SetupStep::launchAtLogin, "loginItemError").text(), *permissions().launchAtLoginFailure);
    EXPECT_EQ(label(SetupStep::launchAtLogin, "loginItemError").toneName(), QStringLiteral("red"));
    // The button stays: the step is still not set up and may be tried again.
    EXPECT_TRUE(shows(button(SetupStep::launchAtLogin)));

    // refresh() hands back something whose isReady() turns true when the refresh is done; the
    // label is checked only after that and the changed() signal below.
    auto refresh = setup->refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return refresh.isReady(); }));
    // Emitting changed() by hand is what makes the rows redraw from the refreshed statuses here.
    emit model().changed();
    EXPECT_FALSE(shows(label(SetupStep::launchAtLogin, "loginItemError")));
}

// The sign-in step has no action button; it embeds the SignInView named "signIn" until
// setSignedIn(true). After that the form hides, the symbol becomes a checkmark, and neither a
// button nor a settings link appears.
TEST_F(SetupStepRowTest, TheSignInStepEmbedsTheFormUntilSignedIn)
{
    build();
    auto &form = find<SignInView>(row(SetupStep::signIn), QStringLiteral("signIn"));
    EXPECT_TRUE(shows(form));
    EXPECT_FALSE(shows(button(SetupStep::signIn)));
    EXPECT_EQ(find(row(SetupStep::signIn), QStringLiteral("heading")).accessibleName(),
        QStringLiteral("Sign in to Velmora, not set up"));

    // No wait follows, so the row's change is expected to happen during this call.
    model().setSignedIn(true);
    EXPECT_FALSE(shows(form));
    EXPECT_EQ(symbol(SetupStep::signIn).symbolName(), QStringLiteral("checkmark"));
    EXPECT_FALSE(shows(button(SetupStep::signIn)));
    EXPECT_FALSE(shows(find(row(SetupStep::signIn), QStringLiteral("settingsLink"))));
}

// The shortcut step uses a HotkeyRecorder, which goes empty → recording → held. Ctrl+Alt+R is
// stored for toggleVisit and shown as "Ctrl+Alt+R". The hotkey status becomes waiting, with an
// amber conflict note and an "unavailable" accessible name. Clearing returns it to pending and
// empty.
TEST_F(SetupStepRowTest, TheShortcutStepRecordsAndClearsThroughTheRecorder)
{
    build();
    auto &recorder = find<HotkeyRecorder>(row(SetupStep::hotkey), QStringLiteral("hotkeyRecorder"));
    EXPECT_TRUE(shows(recorder));
    EXPECT_EQ(recorder.stateName(), QStringLiteral("empty"));
    EXPECT_EQ(recorder.text(), QStringLiteral("Record Shortcut"));
    EXPECT_FALSE(shows(find(recorder, QStringLiteral("clearHotkey"))));
    // Nobody listens for the shortcut here, so a stored one reads as not registered.
    click(recorder);
    // A click on the recorder starts listening for a combination.
    EXPECT_EQ(recorder.stateName(), QStringLiteral("recording"));
    QTest::keyClick(&recorder, Qt::Key_Control, Qt::ControlModifier); // a lone modifier keeps waiting
    QTest::keyClick(&recorder, Qt::Key_R); // so does a plain letter
    EXPECT_EQ(recorder.stateName(), QStringLiteral("recording"));
    // Neither key press above stored anything.
    EXPECT_FALSE(model().shortcuts().shortcut(KeyboardShortcuts::toggleVisit));
    // A letter with modifiers completes the recording and stores it at once.
    QTest::keyClick(&recorder, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);

    const QKeyCombination ctrlAltR(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R);
    EXPECT_EQ(model().shortcuts().shortcut(KeyboardShortcuts::toggleVisit), ctrlAltR);
    EXPECT_EQ(recorder.text(), QStringLiteral("Ctrl+Alt+R"));
    // waiting rather than satisfied, because no listener registers the stored shortcut in this
    // setup.
    EXPECT_EQ(setup->readStatuses().value(SetupStep::hotkey), SetupStatus::waiting);
    EXPECT_EQ(recorder.stateName(), QStringLiteral("held"));
    EXPECT_TRUE(shows(label(SetupStep::hotkey, "conflictNote")));
    EXPECT_EQ(symbol(SetupStep::hotkey).toneName(), QStringLiteral("amber"));
    EXPECT_EQ(find(row(SetupStep::hotkey), QStringLiteral("heading")).accessibleName(),
        QStringLiteral("Keyboard shortcut, unavailable, another app is using it"));
    EXPECT_FALSE(shows(find(row(SetupStep::hotkey), QStringLiteral("settingsLink"))));
    // A conflict shows only the conflictNote; there is neither a settings link nor a remedy for
    // it.
    EXPECT_FALSE(shows(label(SetupStep::hotkey, "remedy")));

    // The recorder stays while another step's action runs; Escape gives up a recording.
    permissions().close();
    // With permissions closed, this leaves the microphone request pending and setup working while
    // the recorder is used.
    click(button(SetupStep::microphone));
    EXPECT_TRUE(shows(recorder));
    click(recorder);
    // Escape during a recording leaves the stored Ctrl+Alt+R in place, so the state goes back to
    // held, not empty.
    QTest::keyClick(&recorder, Qt::Key_Escape);
    EXPECT_EQ(recorder.stateName(), QStringLiteral("held"));
    // Lets the held microphone request finish before the test ends.
    permissions().open();

    // The clear control lives inside the recorder and shows only while a shortcut is held.
    click(find(recorder, QStringLiteral("clearHotkey")));
    EXPECT_FALSE(model().shortcuts().shortcut(KeyboardShortcuts::toggleVisit));
    // With no shortcut, the step is back to pending, not waiting.
    EXPECT_EQ(setup->readStatuses().value(SetupStep::hotkey), SetupStatus::pending);
    EXPECT_EQ(recorder.stateName(), QStringLiteral("empty"));
    EXPECT_FALSE(shows(label(SetupStep::hotkey, "conflictNote")));
}
