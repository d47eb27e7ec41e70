#include "VelmoraCaptureCore/views/screens/SettingsRules.h"

#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SettingsRulesTest, IssuesTitleCountsOnlyAboveZero)
{
    EXPECT_EQ(SettingsRules::issuesTitle(-1), QStringLiteral("Issues"));
    EXPECT_EQ(SettingsRules::issuesTitle(0), QStringLiteral("Issues"));
    EXPECT_EQ(SettingsRules::issuesTitle(3), QStringLiteral("Issues (3)"));
    EXPECT_EQ(SettingsRules::issuesTitle(12), QStringLiteral("Issues (12)"));
}

TEST(SettingsRulesTest, ShortcutLabelNameAndConflictNote)
{
    EXPECT_EQ(SettingsRules::shortcutLabel(std::nullopt), QStringLiteral("Set a Shortcut…"));
    EXPECT_EQ(SettingsRules::shortcutAccessibleName(std::nullopt), QStringLiteral("Set a keyboard shortcut"));
    EXPECT_EQ(SettingsRules::shortcutNote(std::nullopt, false), std::nullopt);
    EXPECT_EQ(SettingsRules::shortcutNote(std::nullopt, true), std::nullopt);

    const QString stored = QStringLiteral("Ctrl+Shift+&");
    EXPECT_EQ(SettingsRules::shortcutLabel(stored), QStringLiteral("Ctrl+Shift+&&")) << "no mnemonic from data";
    EXPECT_EQ(SettingsRules::shortcutAccessibleName(stored), QStringLiteral("Keyboard shortcut, Ctrl+Shift+&"));
    EXPECT_EQ(SettingsRules::shortcutNote(stored, true), std::nullopt);
    EXPECT_EQ(SettingsRules::shortcutNote(stored, false),
        QStringLiteral("Another app is already using this shortcut, so Velmora never sees it. Record a different one "
                       "above."));
}

TEST(SettingsRulesTest, CallPromptsNoteTheFirstThatApplies)
{
    using Note = SettingsRules::Note;
    const Note off { QStringLiteral("Nothing on this desktop is showing notifications, so call prompts only appear "
                                    "when you open this menu."),
        true };
    const Note alerts { QStringLiteral("Notifications on this desktop don't stay on screen until you answer them. A "
                                       "call prompt you missed is still here when you open this menu."),
        false };
    EXPECT_EQ(SettingsRules::callPromptsNote(false, false), std::nullopt);
    EXPECT_EQ(SettingsRules::callPromptsNote(false, true), alerts);
    EXPECT_EQ(SettingsRules::callPromptsNote(true, false), off);
    EXPECT_EQ(SettingsRules::callPromptsNote(true, true), off);
}

TEST(SettingsRulesTest, CheckNowNeedsAControllerAnAllowedCheckAndNoVisit)
{
    for (bool controller : { false, true })
        for (bool allowed : { false, true })
            for (bool visit : { false, true }) {
                SCOPED_TRACE(testing::Message() << controller << allowed << visit);
                EXPECT_EQ(SettingsRules::canCheckNow(controller, allowed, visit), controller && allowed && !visit);
            }
    EXPECT_EQ(SettingsRules::checkNowHelp(true),
        QStringLiteral("Velmora can't check for updates while a visit is in progress."));
    EXPECT_EQ(SettingsRules::checkNowHelp(false), QStringLiteral("Check for a newer version of Velmora Capture."));
}

} // namespace
} // namespace velmora
