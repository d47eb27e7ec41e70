#include "SetupViewTest.h"

#include "VelmoraCaptureCore/views/setup/HotkeyRecorder.h"

#include <QApplication>

using namespace velmora;
using namespace velmora::test;

TEST_F(SetupViewTest, TheRecorderCallsBackOnceWithEachChangeAndDrawsNoBackground)
{
    KeyboardShortcuts shortcuts(settingsFile());
    std::vector<std::optional<QKeyCombination>> changes;
    HotkeyRecorder recorder(shortcuts, KeyboardShortcuts::toggleVisit,
        [&](std::optional<QKeyCombination> combination) { changes.push_back(combination); });
    recorder.show();
    EXPECT_FALSE(recorder.autoFillBackground());

    // Space starts a recording from the keyboard.
    recorder.setFocus();
    QTest::keyClick(&recorder, Qt::Key_Space);
    ASSERT_TRUE(recorder.isRecording());
    QTest::keyClick(&recorder, Qt::Key_F7); // function keys need no modifier
    const QKeyCombination f7(Qt::NoModifier, Qt::Key_F7);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], f7);
    EXPECT_EQ(shortcuts.shortcut(KeyboardShortcuts::toggleVisit), f7);
    // Another component over the same settings reads it back: it is stored.
    EXPECT_EQ(KeyboardShortcuts(settingsFile()).displayText(KeyboardShortcuts::toggleVisit), QStringLiteral("F7"));

    // Backspace clears, with none.
    QTest::keyClick(&recorder, Qt::Key_Backspace);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], std::nullopt);
    EXPECT_EQ(shortcuts.shortcut(KeyboardShortcuts::toggleVisit), std::nullopt);

    // A shortcut changed elsewhere shows here.
    shortcuts.setShortcut(KeyboardShortcuts::toggleVisit, QKeyCombination(Qt::MetaModifier, Qt::Key_K));
    EXPECT_EQ(recorder.text(), QStringLiteral("Meta+K"));
    EXPECT_EQ(changes.size(), 2u); // only the user's changes call back
}
