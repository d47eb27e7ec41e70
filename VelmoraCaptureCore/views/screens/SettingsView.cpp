/*
 * Builds the settings screen as titled sections of SettingsRow widgets and keeps their changing
 * parts in step with a SettingsModel. The constructor keeps every control that changes later as a
 * member and wires each button either to a model call or to one of the Actions callbacks. It then
 * lays out the Recording, Startup and Troubleshooting sections, adds an optional developer widget,
 * and connects the model's changed signal to present. present rereads the model and resets texts,
 * fonts, tints, visibility and enabled states, so running it again is harmless. showEvent asks the
 * model to reread the login item and the notification status each time the screen appears.
 */
#include "VelmoraCaptureCore/views/screens/SettingsView.h"

#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/kit/CaptureCheckBox.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/screens/IssueRowContent.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"
#include "VelmoraCaptureCore/views/screens/SettingsAction.h"
#include "VelmoraCaptureCore/views/screens/SettingsModel.h"
#include "VelmoraCaptureCore/views/screens/SettingsRow.h"
#include "VelmoraCaptureCore/views/screens/SettingsRules.h"
#include "VelmoraCaptureCore/views/screens/SettingsSectionHeader.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QShowEvent>

namespace velmora {

using namespace screens;

namespace {

// Makes a wrapping caption label with a tint. It starts with no text, because present fills in the
// changing notes.
CaptureLabel *note(const QString &objectName, CapturePalette::Color tint)
{
    CaptureLabel *made = label(objectName, {}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping);
    made->setTint(tint);
    return made;
}

// Stacks widgets in a column with 2 pixels between them, inside a new holder. present later hides
// the whole holder through a child's parentWidget() when none of its children has anything to
// show.
QWidget *stack(const QList<QWidget *> &parts)
{
    auto *holder = new QWidget;
    auto *layout = column(2, holder);
    for (QWidget *part : parts)
        layout->addWidget(part);
    return holder;
}

} // namespace

// Every member that present touches is created here in the initializer list, before the body runs.
// present is called at the end of the body and dereferences all of them, apart from m_developer.
SettingsView::SettingsView(SettingsModel &model, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_shortcut(link(QStringLiteral("shortcut"), {}, TextStyle::Font::caption))
    , m_shortcutNote(note(QStringLiteral("shortcutNote"), CapturePalette::Color::amber))
    , m_callPromptsNote(note(QStringLiteral("callPromptsNote"), CapturePalette::Color::none))
    , m_callPromptsPlace(note(QStringLiteral("callPromptsSettingsInstruction"), CapturePalette::Color::none))
    , m_launchAtLogin(new CaptureCheckBox)
    , m_approvalNote(new QWidget)
    , m_loginError(note(QStringLiteral("loginItemError"), CapturePalette::Color::red))
    , m_checkNow(new SettingsAction(QStringLiteral("Check Now…"), [this] {
        // The button is also hidden when there is no controller, so this guard only matters if the
        // button is clicked some other way.
        if (m_model.hasUpdateController())
            m_model.checkForUpdates();
    }))
{
    setObjectName(QStringLiteral("settingsView"));
    // Clicking the shortcut text opens the setup window, where the shortcut is recorded. An empty
    // presentFirstRun callback makes the click do nothing.
    connect(m_shortcut, &QAbstractButton::clicked, this, [this] {
        if (m_actions.presentFirstRun)
            m_actions.presentFirstRun();
    });

    m_callPromptsLink = new SettingsAction(
        QStringLiteral("open settings"), [this] { m_model.openSettingsPane(SystemSettingsPane::notifications); });
    m_callPromptsLink->setObjectName(QStringLiteral("callPromptsSettings"));
    // The instruction text is set once because the pane it names never changes. present only
    // decides whether it is shown.
    m_callPromptsPlace->setText(IssueRowContent::settingsInstruction(SystemSettingsPane::notifications));
    m_callPromptsPlace->setTone(TextStyle::Tone::secondary);
    auto *notes = new SettingsAction(
        QStringLiteral("Open in Velmora…"), [this] { m_model.openURL(ServiceLinks::noteSettingsURL()); });
    notes->setObjectName(QStringLiteral("noteSettings"));
    notes->setToolTip(QStringLiteral("Add note templates, or change which ones Velmora writes, in the web app"));

    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    m_launchAtLogin->setAccessibleName(QStringLiteral("Start Velmora at login"));
    FocusRing::decorate(*m_launchAtLogin);
    // clicked is emitted only for user interaction, not for setChecked. Because of that, the
    // setChecked call in present never loops back into setLaunchesAtLogin.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool checked) {
        m_model.setLaunchesAtLogin(checked);
        // A refused change springs back to what the login item says.
        present();
    });
    m_approvalNote->setObjectName(QStringLiteral("approvalNote"));
    auto *approvalText = note(QStringLiteral("approvalText"), CapturePalette::Color::amber);
    approvalText->setText(QStringLiteral("Start at login for Velmora is turned off in Startup Applications."));
    m_openLoginItems = link(
        QStringLiteral("openLoginItems"), QStringLiteral("Open Startup Applications…"), TextStyle::Font::caption);
    connect(m_openLoginItems, &QAbstractButton::clicked, this,
        [this] { m_model.openSettingsPane(SystemSettingsPane::loginItems); });
    // The approval note holds the explanation above a left-aligned link, with the stretch pushing
    // the link to the start of its line.
    auto *approval = column(2, m_approvalNote);
    approval->addWidget(approvalText);
    auto *approvalLink = line(0);
    approvalLink->addWidget(m_openLoginItems);
    approvalLink->addStretch(1);
    approval->addLayout(approvalLink);

    auto *folder = new SettingsAction(QStringLiteral("Open"), [this] { m_model.revealRecordingsFolder(); });
    folder->setObjectName(QStringLiteral("openRecordingsFolder"));
    auto *viewIssues = new SettingsAction(QStringLiteral("View"), [this] {
        if (m_actions.navigate)
            m_actions.navigate(CaptureRoute::issues);
    });
    viewIssues->setObjectName(QStringLiteral("viewIssues"));
    auto *setUpAgain = new SettingsAction(QStringLiteral("Set Up Again…"), [this] {
        if (m_actions.presentFirstRun)
            m_actions.presentFirstRun();
    });
    setUpAgain->setObjectName(QStringLiteral("setUpAgain"));
    m_checkNow->setObjectName(QStringLiteral("checkNow"));
    // This row is kept as a member so present can change its caption when the update controller
    // appears or goes. The initial caption reflects the state at construction.
    m_updates = new SettingsRow(
        QStringLiteral("Updates"), SettingsRules::updatesCaption(m_model.hasUpdateController()), false, m_checkNow);

    // Names a row and hands it back, so each row can be named where it is built inside the section
    // lists.
    const auto row = [](const QString &objectName, SettingsRow *made) {
        made->setObjectName(objectName);
        return made;
    };
    auto *layout = column(12, this);
    // Only the left and right edges are inset by rowReach. The top and bottom have no margin.
    layout->setContentsMargins(rowReach, 0, rowReach, 0);
    layout->addWidget(section(QStringLiteral("Recording"),
        { row(QStringLiteral("shortcutRow"),
              new SettingsRow(QStringLiteral("Keyboard Shortcut"),
                  QStringLiteral("Starts a visit, or ends the one in progress, from any app."), false, m_shortcut,
                  m_shortcutNote)),
            row(QStringLiteral("callPromptsRow"),
                new SettingsRow(QStringLiteral("Call Prompts"),
                    QStringLiteral("Velmora asks whether to record when a video call starts or ends."), false,
                    m_callPromptsLink, stack({ m_callPromptsNote, m_callPromptsPlace }))),
            row(QStringLiteral("notesRow"),
                new SettingsRow(QStringLiteral("Notes"),
                    QStringLiteral("Velmora writes your notes from the templates set up in your account."), false,
                    notes)) }));
    layout->addWidget(section(QStringLiteral("Startup"),
        { row(QStringLiteral("launchAtLoginRow"),
            new SettingsRow(QStringLiteral("Start Velmora at login"),
                QStringLiteral("Velmora opens in the tray when you log in."), true, m_launchAtLogin,
                stack({ m_approvalNote, m_loginError }))) }));
    layout->addWidget(section(QStringLiteral("Troubleshooting"),
        { row(QStringLiteral("recordingsFolderRow"),
              new SettingsRow(QStringLiteral("Recordings Folder"),
                  QStringLiteral("Every visit is saved here on this computer."), false, folder)),
            row(QStringLiteral("issuesRow"),
                new SettingsRow(SettingsRules::issuesTitle(m_actions.issueCount),
                    QStringLiteral("Anything that has gone wrong since Velmora Capture last started."), false,
                    viewIssues)),
            row(QStringLiteral("permissionsRow"),
                new SettingsRow(QStringLiteral("Permissions"),
                    QStringLiteral("Checks the permissions Velmora needs to record a visit."), false, setUpAgain)),
            row(QStringLiteral("updatesRow"), m_updates) }));
    // The developer section exists only when a builder is given. Its visibility follows the
    // superuser flag in present, so it is built once and then hidden or shown.
    if (m_actions.developerSection) {
        m_developer = m_actions.developerSection();
        m_developer->setObjectName(QStringLiteral("developerSection"));
        layout->addWidget(m_developer);
    }
    layout->addStretch(1);

    // The connection comes before the first present, so the screen shows the model's current state
    // right away and follows every later change.
    connect(&model, &SettingsModel::changed, this, &SettingsView::present);
    present();
}

// Each section is a holder named "section-" plus its title, for example "section-Recording", with
// the header first and then the rows, spaced 8 apart.
QWidget *SettingsView::section(const QString &title, const QList<QWidget *> &rows)
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("section-") + title);
    auto *layout = column(8, holder);
    layout->addWidget(new SettingsSectionHeader(title));
    for (QWidget *row : rows)
        layout->addWidget(row);
    return holder;
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // An existing error is cleared only when there is one. The two refreshes that follow reach the
    // screen through the model's changed signal, which runs present.
    if (m_model.loginItemError())
        m_model.clearLoginItemError();
    m_model.refreshLoginItem();
    m_model.refreshNotificationStatus();
}

void SettingsView::present()
{
    const std::optional<QString> shortcut = m_model.shortcutText();
    m_shortcut->setText(SettingsRules::shortcutLabel(shortcut));
    m_shortcut->setAccessibleName(SettingsRules::shortcutAccessibleName(shortcut));
    // The font is rebuilt from the application font on every pass. This way, going from a recorded
    // shortcut back to none also drops the fixed-width family.
    QFont shortcutFont = TextStyle::font(TextStyle::Font::caption, QApplication::font());
    if (shortcut) {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        shortcutFont.setFamilies(fixed.families());
        shortcutFont.setStyleHint(QFont::Monospace);
    }
    m_shortcut->setFont(shortcutFont);
    m_shortcut->setProperty("monospaced", shortcut.has_value());
    fitLink(m_shortcut);
    // The text and font may have changed size, so the layout is asked to measure the button again.
    m_shortcut->updateGeometry();
    // When there is no note, the text is emptied as well as hidden, so the hidden label never
    // holds stale wording.
    const std::optional<QString> conflict = SettingsRules::shortcutNote(shortcut, m_model.isShortcutRegistered());
    m_shortcutNote->setText(conflict.value_or(QString()));
    m_shortcutNote->setVisible(conflict.has_value());

    // A warning note is amber. Any other note gets no tint and the secondary tone.
    const auto callNote
        = SettingsRules::callPromptsNote(m_model.notificationsDenied(), m_model.notificationsAreTransient());
    m_callPromptsNote->setText(callNote ? callNote->text : QString());
    if (callNote && callNote->isWarning)
        m_callPromptsNote->setTint(CapturePalette::Color::amber);
    else {
        m_callPromptsNote->setTint(CapturePalette::Color::none);
        m_callPromptsNote->setTone(TextStyle::Tone::secondary);
    }
    m_callPromptsNote->setVisible(callNote.has_value());
    // With no settings program a link would do nothing: say where to go, unless the note already does.
    const bool notificationSettings = m_model.canOpenSettingsPane(SystemSettingsPane::notifications);
    m_callPromptsLink->setVisible(notificationSettings);
    // Checks whether the note's own text already includes the path to the notification settings.
    // If it does, a separate instruction would repeat it.
    const bool placeNamed
        = callNote && callNote->text.contains(IssueRowContent::settingsPathText(SystemSettingsPane::notifications));
    // If the pane can be opened, the link shows and the instruction hides. If it cannot and the
    // note does not name the place, the instruction shows. If it cannot and the note does name it,
    // both stay hidden.
    m_callPromptsPlace->setVisible(!notificationSettings && !placeNamed);
    // isHidden reflects only this label's own hide state, while isVisible would read false
    // whenever the whole view is off screen. So this works even before the view is shown.
    m_callPromptsNote->parentWidget()->setVisible(callNote.has_value() || !m_callPromptsPlace->isHidden());

    // While the login item needs approval, the checkbox shows its current state but cannot be
    // changed, and the approval note says where to allow it.
    const bool needsApproval = m_model.loginItemNeedsApproval();
    m_launchAtLogin->setChecked(m_model.launchesAtLogin());
    m_launchAtLogin->setEnabled(!needsApproval);
    m_approvalNote->setVisible(needsApproval);
    // The approval text names the place; the link only shows where a program can open it.
    m_openLoginItems->setVisible(m_model.canOpenSettingsPane(SystemSettingsPane::loginItems));
    const std::optional<QString> loginError = m_model.loginItemError();
    m_loginError->setText(loginError.value_or(QString()));
    m_loginError->setVisible(loginError.has_value());
    // The holder shared by the approval note and the error is hidden when neither has anything to
    // say.
    m_approvalNote->parentWidget()->setVisible(needsApproval || loginError.has_value());

    // The visit state is read once and used for both the enabled state and the tooltip of Check
    // Now.
    const bool visit = m_model.isVisitInProgress();
    // Without a controller there is nothing to check: no button that could never be pressed.
    m_updates->setCaption(SettingsRules::updatesCaption(m_model.hasUpdateController()));
    m_checkNow->setVisible(m_model.hasUpdateController());
    // The button is enabled only when SettingsRules allows it, given whether there is a
    // controller, whether it can check right now, and whether a visit is in progress.
    m_checkNow->setEnabled(
        SettingsRules::canCheckNow(m_model.hasUpdateController(), m_model.canCheckForUpdates(), visit));
    m_checkNow->setToolTip(SettingsRules::checkNowHelp(visit));

    // m_developer is null when no builder was given.
    if (m_developer)
        m_developer->setVisible(m_model.isSuperuser());
}

} // namespace velmora
