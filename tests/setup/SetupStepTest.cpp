/*
 * Checks the setup-step helpers and the KeyboardShortcuts settings store without any display.
 * stillNeeded, allSetupSteps, caseName and remedyText are checked against tables.
 * KeyboardShortcuts is built over an INI file in a temporary directory and checked for
 * registration, readback by a second instance, keeping the file intact when the disk is full, and
 * which presses recordable accepts.
 */
#include "VelmoraCaptureCore/app/SetupStep.h"
#include "VelmoraCaptureCore/app/KeyboardShortcuts.h"

#include "tests/support/FullFileSystem.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

// A missing entry counts as not satisfied, so an empty map needs all three required steps; waiting
// and denied also count as needed, and the optional steps never appear whatever their status. The
// result is always in the order sign-in, microphone, system audio.
TEST(SetupStepTest, StillNeededListsTheRequiredStepsNotYetSatisfiedInOrder)
{
    using S = SetupStatus;
    const struct
    {
        SetupStatuses statuses;
        QList<SetupStep> expected;
    } cases[] = {
        { {}, { SetupStep::signIn, SetupStep::microphone, SetupStep::systemAudio } },
        { { { SetupStep::systemAudio, S::satisfied }, { SetupStep::signIn, S::waiting } },
            { SetupStep::signIn, SetupStep::microphone } },
        { { { SetupStep::signIn, S::satisfied }, { SetupStep::microphone, S::denied },
              { SetupStep::systemAudio, S::pending } },
            { SetupStep::microphone, SetupStep::systemAudio } },
        { { { SetupStep::signIn, S::satisfied }, { SetupStep::microphone, S::satisfied },
              { SetupStep::systemAudio, S::satisfied }, { SetupStep::notifications, S::denied },
              { SetupStep::launchAtLogin, S::waiting }, { SetupStep::hotkey, S::pending } },
            {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(stillNeeded(c.statuses), c.expected);
    EXPECT_EQ(allSetupSteps().size(), 6);
    // caseName gives the enumerator's spelling, the same text used as milestone data.
    EXPECT_EQ(caseName(SetupStep::launchAtLogin), u"launchAtLogin");
}

// Walks every step against every status: only the four pairs in expected have a text, and every
// other pair, including all of sign-in and the hotkey, gives nullopt.
TEST(SetupStepTest, RemedyTextsOnlyForTheStatusesThatNeedTheDesktopsSettings)
{
    const QMap<std::pair<SetupStep, SetupStatus>, QString> expected {
        { { SetupStep::microphone, SetupStatus::denied },
            QStringLiteral("Microphone access is off for Velmora. Turn it on in Sound settings.") },
        { { SetupStep::systemAudio, SetupStatus::waiting },
            QStringLiteral("Velmora couldn't record what this computer plays. In Sound settings, choose the speakers "
                           "or headset you use for calls, then check again. If it still doesn't take, quit Velmora "
                           "from the tray and open it again.") },
        { { SetupStep::notifications, SetupStatus::denied },
            QStringLiteral("Nothing on this desktop is showing notifications, so call prompts only appear when you "
                           "open the menu.") },
        { { SetupStep::launchAtLogin, SetupStatus::waiting },
            QStringLiteral("Start at login for Velmora is turned off in Startup Applications.") },
    };
    for (SetupStep step : allSetupSteps())
        for (SetupStatus status :
            { SetupStatus::pending, SetupStatus::satisfied, SetupStatus::waiting, SetupStatus::denied }) {
            // Names the pair in a failure, e.g. "microphone denied".
            SCOPED_TRACE(qPrintable(caseName(step) + u' ' + caseName(status)));
            const auto it = expected.find({ step, status });
            EXPECT_EQ(remedyText(step, status), it == expected.end() ? std::nullopt : std::optional(*it));
        }
}

// An unset shortcut reports pending with empty display text; once set it is saved and reported as
// waiting, but it is never registered, so the key-up handler stays uncalled.
TEST(KeyboardShortcutsTest, WithoutX11AStoredCombinationIsNeverRegistered)
{
    QTemporaryDir dir;
    KeyboardShortcuts shortcuts(dir.filePath(QStringLiteral("settings.ini")));
    int calls = 0;
    shortcuts.onKeyUp(KeyboardShortcuts::toggleVisit, [&] { ++calls; });
    EXPECT_EQ(shortcuts.setupStatus(KeyboardShortcuts::toggleVisit), SetupStatus::pending);
    EXPECT_EQ(shortcuts.displayText(KeyboardShortcuts::toggleVisit), QString());

    const QKeyCombination combination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V);
    shortcuts.setShortcut(KeyboardShortcuts::toggleVisit, combination);
    EXPECT_EQ(shortcuts.shortcut(KeyboardShortcuts::toggleVisit), combination);
    EXPECT_FALSE(shortcuts.isRegistered(KeyboardShortcuts::toggleVisit));
    EXPECT_EQ(shortcuts.setupStatus(KeyboardShortcuts::toggleVisit), SetupStatus::waiting);

    // Kept in the settings file, readable by another instance.
    KeyboardShortcuts other(dir.filePath(QStringLiteral("settings.ini")));
    EXPECT_EQ(other.shortcut(KeyboardShortcuts::toggleVisit), combination);
    EXPECT_FALSE(other.displayText(KeyboardShortcuts::toggleVisit).isEmpty());
    // The stored text is overwritten from outside; the other instance reads it again, and text
    // that does not parse as a key sequence gives nullopt.
    QSettings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("KeyboardShortcuts/toggleVisit"), QStringLiteral("Ctrl+Nonsense+"));
    EXPECT_EQ(other.shortcut(KeyboardShortcuts::toggleVisit), std::nullopt) << "unreadable text is no shortcut";
}

// After a valid save the disk is filled; setting and then clearing the shortcut must leave the
// file byte for byte as before, and the live object keeps reporting the combination last stored.
TEST(KeyboardShortcutsTest, AChangeTheDiskHasNoRoomForKeepsTheShortcutAndEveryOtherSetting)
{
    QTemporaryDir dir;
    velmora::test::FullFileSystem disk(dir.path());
    if (!disk.isValid())
        GTEST_SKIP() << velmora::test::FullFileSystem::unavailable;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const QKeyCombination kept(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_R);
    KeyboardShortcuts shortcuts(path);
    shortcuts.setShortcut(KeyboardShortcuts::toggleVisit, kept);
    // A second key written through another QSettings shows that a failed write drops no setting it
    // doesn't own.
    QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("firstRunShown"), true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_TRUE(disk.fill());

    shortcuts.setShortcut(KeyboardShortcuts::toggleVisit, QKeyCombination(Qt::ControlModifier, Qt::Key_F9));
    shortcuts.clear(KeyboardShortcuts::toggleVisit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();
    EXPECT_EQ(shortcuts.shortcut(KeyboardShortcuts::toggleVisit), kept) << "what a restart will find";
    EXPECT_EQ(KeyboardShortcuts(path).shortcut(KeyboardShortcuts::toggleVisit), kept);
}

// recordable drops the keypad modifier and rejects presses that would get in the way of typing: a
// plain letter, Shift with a letter, a lone modifier key and an unknown key. A function key alone
// is kept.
TEST(KeyboardShortcutsTest, OnlyCombinationsThatLeaveTypingAloneCanBeRecorded)
{
    using M = Qt::KeyboardModifier;
    const struct
    {
        QKeyCombination pressed;
        std::optional<QKeyCombination> recorded;
    } cases[] = {
        { QKeyCombination(M::ControlModifier | M::AltModifier, Qt::Key_V),
            QKeyCombination(M::ControlModifier | M::AltModifier, Qt::Key_V) },
        { QKeyCombination(M::MetaModifier | M::KeypadModifier, Qt::Key_5),
            QKeyCombination(M::MetaModifier, Qt::Key_5) },
        { QKeyCombination(Qt::NoModifier, Qt::Key_F9), QKeyCombination(Qt::NoModifier, Qt::Key_F9) },
        { QKeyCombination(Qt::NoModifier, Qt::Key_V), std::nullopt },
        { QKeyCombination(M::ShiftModifier, Qt::Key_V), std::nullopt },
        { QKeyCombination(M::ControlModifier, Qt::Key_Control), std::nullopt },
        { QKeyCombination(M::ControlModifier | M::AltModifier, Qt::Key_unknown), std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyboardShortcuts::recordable(c.pressed), c.recorded) << c.pressed.toCombined();
}
