/*
 * Tests SettingsView against a StandInSettingsModel, building the view through make() with Actions
 * whose callbacks count first-run presentations and record navigated routes. Each test sets Values
 * on the model and reads widgets by object name through the ScreenTestSupport helpers. Counters
 * and lists on the model, such as opened panes, URLs, login-item changes, refreshes and update
 * checks, record what a click asked for. The tests cover which rows sit in which section, notes
 * and tones chosen by the values, when buttons show or are enabled, and that showing the view
 * reads the settings again.
 */
#include "VelmoraCaptureCore/views/screens/SettingsView.h"
#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/screens/SettingsRow.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <QCheckBox>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::child;
using test::shows;
using Values = StandInSettingsModel::Values;

class SettingsViewTest : public ::testing::Test
{
protected:
    // Calling make() again replaces the view held in view, destroying the old one. The callbacks
    // capture this, so the counters outlive every view they feed. Without withDeveloper no
    // developer-section factory is set at all.
    SettingsView &make(int issueCount = 0, bool withDeveloper = true)
    {
        SettingsView::Actions actions;
        actions.issueCount = issueCount;
        actions.presentFirstRun = [this] { ++firstRuns; };
        actions.navigate = [this](CaptureRoute route) { routes.append(route); };
        if (withDeveloper)
            actions.developerSection = [] { return new QWidget; };
        view = std::make_unique<SettingsView>(model, std::move(actions));
        return *view;
    }
    // Both helpers look up by name through test::child, which also fails the test when the widget
    // is missing.
    SettingsRow *row(const char *name) { return child<SettingsRow>(view.get(), QString::fromLatin1(name)); }
    bool showing(const char *name) { return shows(child(view.get(), QString::fromLatin1(name)), view.get()); }

    StandInSettingsModel model;
    std::unique_ptr<SettingsView> view;
    int firstRuns = 0;
    QList<CaptureRoute> routes;
};

// Each row must sit directly in a widget named "section-" plus its section, and the headers must
// come in Recording, Startup, Troubleshooting order.
TEST_F(SettingsViewTest, EveryRowInItsSectionWithItsTitleAndCaption)
{
    make();
    struct Row
    {
        const char *name;
        const char *section;
        const char *title;
        const char *caption;
    };
    const Row rows[] = {
        { "shortcutRow", "Recording", "Keyboard Shortcut",
            "Starts a visit, or ends the one in progress, from any app." },
        { "callPromptsRow", "Recording", "Call Prompts",
            "Velmora asks whether to record when a video call starts or ends." },
        { "notesRow", "Recording", "Notes", "Velmora writes your notes from the templates set up in your account." },
        { "launchAtLoginRow", "Startup", "Start Velmora at login", "Velmora opens in the tray when you log in." },
        { "recordingsFolderRow", "Troubleshooting", "Recordings Folder",
            "Every visit is saved here on this computer." },
        { "issuesRow", "Troubleshooting", "Issues",
            "Anything that has gone wrong since Velmora Capture last started." },
        { "permissionsRow", "Troubleshooting", "Permissions",
            "Checks the permissions Velmora needs to record a visit." },
        { "updatesRow", "Troubleshooting", "Updates", "Velmora Capture gets its updates from your system's packages." },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        SettingsRow *settingsRow = row(r.name);
        ASSERT_TRUE(settingsRow);
        EXPECT_EQ(settingsRow->title(), QString::fromLatin1(r.title));
        EXPECT_EQ(test::text(settingsRow, QStringLiteral("caption")), QString::fromLatin1(r.caption));
        EXPECT_EQ(settingsRow->parentWidget()->objectName(), QStringLiteral("section-") + QLatin1String(r.section));
        // Only the login row's title is not read aloud; its checkbox carries the same words as its
        // accessible name, as the login switch test shows.
        EXPECT_EQ(settingsRow->isTitleReadAloud(), QLatin1String(r.name) != QLatin1String("launchAtLoginRow"));
    }
    QStringList headers;
    for (auto *header : view->findChildren<QLabel *>(QStringLiteral("sectionHeader")))
        headers << header->text();
    EXPECT_EQ(headers,
        (QStringList { QStringLiteral("Recording"), QStringLiteral("Startup"), QStringLiteral("Troubleshooting") }));
}

// Trace: counts 0, 3 and 12 give "Issues", "Issues (3)" and "Issues (12)". The clicks that follow
// use the last view, built with 12.
TEST_F(SettingsViewTest, IssuesTitleCountsAndViewOpensTheIssuesRoute)
{
    for (int count : { 0, 3, 12 }) {
        make(count);
        EXPECT_EQ(
            row("issuesRow")->title(), count ? QStringLiteral("Issues (%1)").arg(count) : QStringLiteral("Issues"));
    }
    test::click(view.get(), QStringLiteral("viewIssues"));
    EXPECT_EQ(routes, QList<CaptureRoute> { CaptureRoute::issues });
    test::click(view.get(), QStringLiteral("openRecordingsFolder"));
    EXPECT_EQ(model.folderOpenings, 1);
}

// With no shortcut the button offers to set one, registered or not. A set shortcut is shown
// monospaced, and its "&" is doubled in the button text so Qt draws it rather than treating it as
// a mnemonic, while the accessible name keeps one "&". The clash note shows only for a set
// shortcut that did not register.
TEST_F(SettingsViewTest, ShortcutButtonNoteAndTheSetupWindow)
{
    make();
    auto *button = child<CaptureButton>(view.get(), QStringLiteral("shortcut"));
    struct Case
    {
        std::optional<QString> shortcut;
        bool registered;
        QString label;
        QString accessible;
        bool monospaced;
        bool note;
    };
    const Case cases[] = {
        { std::nullopt, false, QStringLiteral("Set a Shortcut…"), QStringLiteral("Set a keyboard shortcut"), false,
            false },
        { std::nullopt, true, QStringLiteral("Set a Shortcut…"), QStringLiteral("Set a keyboard shortcut"), false,
            false },
        { QStringLiteral("Ctrl+Alt+V"), true, QStringLiteral("Ctrl+Alt+V"),
            QStringLiteral("Keyboard shortcut, Ctrl+Alt+V"), true, false },
        { QStringLiteral("Ctrl+Alt+&"), false, QStringLiteral("Ctrl+Alt+&&"),
            QStringLiteral("Keyboard shortcut, Ctrl+Alt+&"), true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        Values values;
        values.shortcut = c.shortcut;
        values.shortcutRegistered = c.registered;
        model.set(values);
        EXPECT_EQ(button->text(), c.label);
        EXPECT_EQ(button->accessibleName(), c.accessible);
        EXPECT_EQ(button->property("monospaced").toBool(), c.monospaced);
        EXPECT_EQ(showing("shortcutNote"), c.note);
    }
    EXPECT_EQ(test::text(view.get(), QStringLiteral("shortcutNote")),
        QStringLiteral(
            "Another app is already using this shortcut, so Velmora never sees it. Record a different one above."));
    // The shortcut button and "setUpAgain" both present the first-run window, so two clicks make
    // two, and neither navigates.
    button->click();
    test::click(view.get(), QStringLiteral("setUpAgain"));
    EXPECT_EQ(firstRuns, 2);
    EXPECT_TRUE(routes.isEmpty()) << "neither changes the route";
}

// Transient notifications alone give a secondary note; denied notifications give the amber note
// whether or not they are transient; neither gives no note. Each of the two links is then checked
// for the one page it opens.
TEST_F(SettingsViewTest, CallPromptsNoteAndTheTwoPagesOpened)
{
    make();
    struct Case
    {
        bool denied, transient;
        const char *note;
        const char *tone;
    };
    const Case cases[] = {
        { false, false, "", "" },
        { false, true,
            "Notifications on this desktop don't stay on screen until you answer them. A call prompt you missed is "
            "still here when you open this menu.",
            "secondary" },
        { true, false,
            "Nothing on this desktop is showing notifications, so call prompts only appear when you open this menu.",
            "amber" },
        { true, true,
            "Nothing on this desktop is showing notifications, so call prompts only appear when you open this menu.",
            "amber" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.denied << c.transient);
        Values values;
        values.notificationsDenied = c.denied;
        values.notificationsAreTransient = c.transient;
        model.set(values);
        EXPECT_EQ(showing("callPromptsNote"), *c.note != '\0');
        if (*c.note) {
            EXPECT_EQ(test::text(view.get(), QStringLiteral("callPromptsNote")), QString::fromUtf8(c.note));
            EXPECT_EQ(
                child<CaptureLabel>(view.get(), QStringLiteral("callPromptsNote"))->toneName(), QLatin1String(c.tone));
        }
    }
    test::click(view.get(), QStringLiteral("callPromptsSettings"));
    EXPECT_EQ(model.panes, QList<SystemSettingsPane> { SystemSettingsPane::notifications });
    test::click(view.get(), QStringLiteral("noteSettings"));
    EXPECT_EQ(model.opened, QList<QUrl> { ServiceLinks::noteSettingsURL() });
    EXPECT_EQ(child(view.get(), QStringLiteral("noteSettings"))->toolTip(),
        QStringLiteral("Add note templates, or change which ones Velmora writes, in the web app"));
}

// Every CaptureButton styled as a link must carry the link tone, an underlined font and the
// pointing-hand cursor.
TEST_F(SettingsViewTest, EveryLinkHasTheOneLinkLook)
{
    make();
    const auto links = view->findChildren<CaptureButton *>();
    int counted = 0;
    for (const CaptureButton *link : links) {
        if (link->styleName() != u"link")
            continue;
        ++counted;
        EXPECT_EQ(link->property("tone").toString(), QStringLiteral("link")) << qPrintable(link->objectName());
        EXPECT_TRUE(link->font().underline()) << qPrintable(link->objectName());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << qPrintable(link->objectName());
    }
    // The shortcut, the two pages, the folder, the issues, setting up again and the login items.
    EXPECT_GE(counted, 6);
}

// Turning the switch on asks for true and stays on. With refusal on, the request for false is
// still made, but the switch stays checked and a red error shows. Once approval is needed the
// switch is disabled, with the approval note shown above the error still there.
TEST_F(SettingsViewTest, TheLoginSwitchFollowsTheLoginItemAndARefusalSpringsBack)
{
    make();
    auto *toggle = child<QCheckBox>(view.get(), QStringLiteral("launchAtLogin"));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Start Velmora at login"));
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(model.loginItemChanges, QList<bool> { true });
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(showing("loginItemError"));

    model.refuseLoginItem = true;
    toggle->click();
    EXPECT_EQ(model.loginItemChanges, (QList<bool> { true, false }));
    EXPECT_TRUE(toggle->isChecked()) << "springs back";
    EXPECT_TRUE(showing("loginItemError"));
    EXPECT_EQ(test::text(view.get(), QStringLiteral("loginItemError")),
        QStringLiteral("Velmora couldn't stop starting at login."));
    EXPECT_EQ(child<CaptureLabel>(view.get(), QStringLiteral("loginItemError"))->toneName(), QStringLiteral("red"));

    Values values = model.values();
    values.needsApproval = true;
    model.set(values);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(showing("approvalNote"));
    EXPECT_TRUE(showing("loginItemError")) << "the approval note first, the failure under it";
    EXPECT_EQ(test::text(view.get(), QStringLiteral("approvalText")),
        QStringLiteral("Start at login for Velmora is turned off in Startup Applications."));
    test::click(view.get(), QStringLiteral("openLoginItems"));
    EXPECT_EQ(model.panes, QList<SystemSettingsPane> { SystemSettingsPane::loginItems });
}

// With no settings program both links give way to text: the notification link is replaced by an
// instruction whether or not notifications are denied, and the login-items link is hidden while
// the approval text still shows.
TEST_F(SettingsViewTest, WithoutASettingsProgramTheScreenSaysWhereToGoInsteadOfLinking)
{
    make();
    EXPECT_TRUE(showing("callPromptsSettings"));
    EXPECT_FALSE(showing("callPromptsSettingsInstruction"));
    const struct
    {
        bool denied;
        bool instruction;
    } cases[] = {
        { false, true }, { true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.denied);
        Values values;
        values.settingsProgram = false;
        values.needsApproval = true;
        values.notificationsDenied = c.denied;
        model.set(values);
        EXPECT_FALSE(showing("callPromptsSettings"));
        EXPECT_EQ(showing("callPromptsSettingsInstruction"), c.instruction);
        EXPECT_EQ(test::text(view.get(), QStringLiteral("callPromptsSettingsInstruction")),
            QStringLiteral("Open your desktop's Notification settings."));
        EXPECT_TRUE(showing("approvalText"));
        EXPECT_FALSE(showing("openLoginItems")) << "the approval text names Startup Applications";
    }
}

// An error set before showing is cleared by the show, and every show, the first and each later
// one, reads the login item and the notification state again.
TEST_F(SettingsViewTest, EachShowingClearsAnOldFailureAndReadsTheSettingsAgain)
{
    make();
    Values values;
    values.loginItemError = QStringLiteral("Velmora couldn't set itself to start at login.");
    model.set(values);
    EXPECT_TRUE(showing("loginItemError"));
    view->show();
    EXPECT_FALSE(showing("loginItemError"));
    EXPECT_EQ(model.loginItemRefreshes, 1);
    EXPECT_EQ(model.notificationRefreshes, 1);
    view->hide();
    view->show();
    EXPECT_EQ(model.loginItemRefreshes, 2);
    EXPECT_EQ(model.notificationRefreshes, 2);
}

// The caption and the "checkNow" button both depend on hasController: without a controller there
// is no button to press.
TEST_F(SettingsViewTest, TheUpdatesRowSaysWhereUpdatesComeFromAndOffersNoButtonItCannotPress)
{
    make();
    const auto caption = [this] { return test::text(row("updatesRow"), QStringLiteral("caption")); };
    EXPECT_EQ(caption(), QStringLiteral("Velmora Capture gets its updates from your system's packages."));
    EXPECT_FALSE(showing("checkNow"));
    Values values;
    values.hasController = true;
    model.set(values);
    EXPECT_EQ(caption(), QStringLiteral("Velmora checks for updates on its own."));
    EXPECT_TRUE(showing("checkNow"));
}

// Enabled only with a controller, an allowed check and no visit in progress. A visit in progress
// switches the tooltip to the blocked message even without a controller, as the last case shows.
TEST_F(SettingsViewTest, CheckNowOnlyWithAControllerAnAllowedCheckAndNoVisit)
{
    make();
    auto *checkNow = child<QAbstractButton>(view.get(), QStringLiteral("checkNow"));
    const QString blocked = QStringLiteral("Velmora can't check for updates while a visit is in progress.");
    const QString plain = QStringLiteral("Check for a newer version of Velmora Capture.");
    struct Case
    {
        bool controller, canCheck, visit;
        bool enabled;
        QString help;
    };
    const Case cases[] = {
        { false, true, false, false, plain },
        { true, true, false, true, plain },
        { true, false, false, false, plain },
        { true, true, true, false, blocked },
        { false, true, true, false, blocked },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.controller << c.canCheck << c.visit);
        Values values;
        values.hasController = c.controller;
        values.canCheck = c.canCheck;
        values.visitInProgress = c.visit;
        model.set(values);
        EXPECT_EQ(checkNow->isEnabled(), c.enabled);
        EXPECT_EQ(checkNow->toolTip(), c.help);
    }
    Values values;
    values.hasController = true;
    model.set(values);
    checkNow->click();
    EXPECT_EQ(model.updateChecks, 1);
}

// The section is hidden until the user is a superuser. Without a factory it is never created, so a
// lookup by name finds nothing.
TEST_F(SettingsViewTest, TheDeveloperSectionOnlyForSuperusers)
{
    make();
    EXPECT_FALSE(showing("developerSection"));
    Values values;
    values.superuser = true;
    model.set(values);
    EXPECT_TRUE(showing("developerSection"));
    make(0, false);
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("developerSection")), nullptr);
}

} // namespace
} // namespace velmora
