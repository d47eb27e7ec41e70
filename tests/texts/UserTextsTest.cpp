#include "Platform/BundleInfo.h"
#include "VelmoraCaptureCore/app/FirstRunModel.h"
#include "VelmoraCaptureCore/app/HotkeyController.h"
#include "VelmoraCaptureCore/app/LaunchPreflight.h"
#include "VelmoraCaptureCore/app/SetupStep.h"
#include "VelmoraCaptureCore/app/VisitAwareUpdaterDelegate.h"
#include "VelmoraCaptureCore/app/VisitFaultText.h"
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"
#include "VelmoraCaptureCore/views/popover/DeveloperSectionState.h"
#include "VelmoraCaptureCore/views/popover/MenuContentView.h"
#include "VelmoraCaptureCore/views/popover/PopoverFooter.h"
#include "VelmoraCaptureCore/views/screens/IssueRowContent.h"
#include "VelmoraCaptureCore/views/screens/SettingsRules.h"
#include "VelmoraCaptureCore/views/setup/FirstRunView.h"
#include "VelmoraCaptureCore/views/setup/FirstRunViewState.h"
#include "VelmoraCaptureCore/views/setup/SetupStepRowState.h"
#include "tools/screen-renderer/ContentScenes.h"
#include "tools/screen-renderer/ScreenScenes.h"
#include "tools/screen-renderer/SetupScenes.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <QApplication>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

/// Every user-visible text met, with where it was met, and the ones that would send a Linux user looking
/// for something that is not there: a place or setting only macOS has, that platform's bundle keys, or the
/// audio plumbing underneath, which means nothing to a clinician.
class Texts
{
public:
    // Records text in the set of all texts and, when misleads flags it, also in the offending list
    // prefixed with where it was met. A text met twice counts once in m_all but is listed once per
    // place in m_offending.
    void add(const QString &where, const QString &text)
    {
        // Empty texts have nothing to check and would otherwise add an entry to the set whose size
        // the first test checks.
        if (text.isEmpty())
            return;
        m_all.insert(text);
        if (misleads(text))
            m_offending.append(where + QStringLiteral(": ") + text);
    }

    /// Every text property (text, tool tip, accessible name, title, placeholder …) of root and all it holds.
    void addWidgets(const QString &where, const QObject &root)
    {
        // root goes in first because findChildren returns only descendants, so root's own
        // properties would otherwise be missed. findChildren searches recursively by default, so
        // nested widgets are reached too.
        QList<const QObject *> objects { &root };
        for (const QObject *child : root.findChildren<QObject *>())
            objects.append(child);
        for (const QObject *object : objects) {
            const QMetaObject *meta = object->metaObject();
            for (int i = 0; i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                // Only QString properties are read. objectName and styleSheet are skipped because
                // they hold internal names and styling, not text a user reads.
                if (property.typeId() != QMetaType::QString || qstrcmp(property.name(), "objectName") == 0
                    || qstrcmp(property.name(), "styleSheet") == 0)
                    continue;
                // The place is where plus the object's name, so an offending entry points at the
                // widget that carries the text. An unnamed object adds only a trailing slash.
                add(where + u'/' + object->objectName(), property.read(object).toString());
            }
        }
    }

    // Static so the third test can call it without a collector. Example: "This Mac can't record."
    // matches through \bMac\b. "Mackenzie's knee review" does not match, because no word boundary
    // follows the c. A lower-case "mac-" file name also passes, because names is case-sensitive.
    static bool misleads(const QString &text)
    {
        // Names, matched as words with their capitals, and phrases in any case.
        static const QRegularExpression names(
            QStringLiteral(R"(\b(Mac|Finder|Dock|LSUIElement|CFBundle\w*|NS\w*UsageDescription)\b|"Alerts")"));
        // \bsinks?\b catches "sink" and "sinks" as whole words only. The allow pattern needs the
        // trailing " in", so "Allow System Audio" passes. "(audio|process) tap" needs a word
        // before tap, so "Tap the shortcut twice" passes. \bbundle\b flags "compiled-in bundle
        // information".
        static const QRegularExpression phrases(
            QStringLiteral("macOS|menu[- ]bar|login items|applications folder|"
                           "core audio|system settings|OSStatus|privacy & security|"
                           "info\\.plist|\\bbundle\\b|entitlement|notification center|alert style|"
                           "allow (velmora|system audio recording) in|"
                           "monitor source|\\bsinks?\\b|sink input|source output|(audio|process) tap\\b"),
            QRegularExpression::CaseInsensitiveOption);
        // A match anywhere in the text is enough. Either expression alone flags it.
        return names.match(text).hasMatch() || phrases.match(text).hasMatch();
    }

    bool contains(const QString &text) const { return m_all.contains(text); }
    // Counts distinct texts, since m_all is a set.
    qsizetype count() const { return m_all.size(); }
    const QStringList &offending() const { return m_offending; }

private:
    QSet<QString> m_all;
    QStringList m_offending;
};

// Lets the shown widgets lay out and run their queued work. It then delivers DeferredDelete
// events, which processEvents alone does not deliver, so objects scheduled with deleteLater are
// gone before texts are read. The second processEvents handles whatever those deletions posted.
void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

/// The popover over stand-in values, on route, after what the user did there.
void addPopover(Texts &texts, const QString &name, const std::function<void(StandInScreensPopoverModel &)> &set,
    CaptureRoute route, const std::function<void(StandInScreensPopoverModel &, MenuContentView &)> &act = {})
{
    // A fresh model and view are built on each call, so no state from one scene carries into the
    // next. The view is local and is destroyed on return, after its texts are read.
    StandInScreensPopoverModel model;
    set(model);
    MenuContentView view(model, [] {});
    view.setAnimated(false);
    view.show();
    if (route != CaptureRoute::root)
        view.open(route);
    // settle runs before act so that act sees the routed screen already built. It runs again after
    // act so that whatever act changed is in the tree addWidgets reads.
    settle();
    if (act)
        act(model, view);
    settle();
    texts.addWidgets(name, view);
}

// Walks every scene the screen renderer defines plus two extra states, reading whatever the
// widgets hold in each.
TEST(UserTextsTest, NoStateTheViewsCanShowNamesSomethingOnlyMacOSHasOrTheAudioPlumbing)
{
    Texts texts;
    for (const ContentScene &scene : contentScenes()) {
        // Each content scene sets its values on the model. Its optional prepare step runs after
        // the first settle, with the model and the whole view.
        addPopover(
            texts, QString::fromUtf8(scene.name), [&](StandInScreensPopoverModel &m) { m.set(scene.values()); },
            scene.route,
            [&](StandInScreensPopoverModel &m, MenuContentView &view) {
                if (scene.prepare)
                    scene.prepare(m, view);
            });
    }
    for (const ScreenScene &scene : screenScenes()) {
        // act is given the current screen, not the whole view, and is skipped when no screen is
        // current.
        addPopover(texts, QString::fromUtf8(scene.name), scene.set, scene.route,
            [&](StandInScreensPopoverModel &m, MenuContentView &view) {
                if (scene.act && view.currentScreen())
                    scene.act(m, *view.currentScreen());
            });
    }
    // The footer with an update waiting and the quit question, and a desktop with no settings program.
    addPopover(
        texts, QStringLiteral("footer"),
        [](StandInScreensPopoverModel &m) {
            StandInPopoverModel::Values values;
            values.signedIn = values.sessionRestored = true;
            values.updateWaiting = true;
            values.quitWarning = QStringLiteral("A visit is recording. Quitting now would interrupt it.");
            m.set(values);
        },
        CaptureRoute::root, [](StandInScreensPopoverModel &, MenuContentView &view) { view.requestQuit(); });
    addPopover(
        texts, QStringLiteral("settings-no-program"),
        [](StandInScreensPopoverModel &m) {
            // Two models are set here: the popover values sign the user in, and m.settings
            // receives the settings screen's own values.
            StandInPopoverModel::Values popover;
            popover.signedIn = popover.sessionRestored = true;
            m.set(popover);
            StandInSettingsModel::Values values;
            values.settingsProgram = false;
            values.needsApproval = true;
            m.settings.set(values);
        },
        CaptureRoute::settings);
    for (const ComponentPicture &picture : componentPictures()) {
        QWidget *component = nullptr;
        // make returns the component through its out parameter and gives back a holder. owned is
        // declared after holder, so the component is deleted before the holder at the end of each
        // pass.
        const auto holder = picture.make(component);
        std::unique_ptr<QWidget> owned(component);
        texts.addWidgets(QString::fromUtf8(picture.name), *component);
    }
    // Each setup picture is built twice, with and without a settings program, so the texts of both
    // variants are read.
    for (bool settingsProgram : { true, false }) {
        for (const SetupPicture &picture : setupPictures()) {
            // Each pass gets its own temporary folder for the model's settings.ini, so no setting
            // carries between pictures. The folder is removed when the pass ends.
            QTemporaryDir folder;
            StandInSetupWindowModel model(folder.filePath(QStringLiteral("settings.ini")));
            model.settingsProgram = settingsProgram;
            picture.values(model);
            const std::unique_ptr<FirstRunModel> setup = model.makeSetupModel();
            // view is declared after setup, so it is destroyed first and never outlives the setup
            // model it was given.
            FirstRunView view(model, *setup, [] {});
            view.show();
            settle();
            if (picture.prepare)
                picture.prepare(model, *setup, view);
            settle();
            texts.addWidgets(QString::fromUtf8(picture.name), view);
            model.permissions->open();
            settle();
        }
    }

    // The walk reached the screens' own texts, not only the stand-in values.
    for (const char *known :
        { "Velmora opens in the tray when you log in.", "Velmora Capture gets its updates from your system's packages.",
            "Open your desktop's Notification settings.",
            "A newer version is available. Velmora will say where to get it when this visit ends." })
        EXPECT_TRUE(texts.contains(QString::fromUtf8(known))) << known;
    // More than 300 distinct texts guards against a walk that quietly reached only a few screens.
    EXPECT_GT(texts.count(), 300);
    // Each offending entry goes on its own line with its place, so one failure lists every bad
    // text at once.
    EXPECT_TRUE(texts.offending().isEmpty()) << texts.offending().join(u'\n').toStdString();
}

// Reads texts straight from models and state types rather than from widgets. This covers notices,
// preflight problems, errors and settings captions that are computed outside any view.
TEST(UserTextsTest, NoTextTheModelsWriteNamesSomethingOnlyMacOSHasOrTheAudioPlumbing)
{
    Texts texts;
    // A nullopt becomes an empty string, which add then drops.
    const auto add = [&texts](const char *where, const std::optional<QString> &text) {
        texts.add(QString::fromUtf8(where), text.value_or(QString()));
    };

    // Every step is combined with all four statuses and both settingsProgram values, so every
    // combination of these inputs is read.
    for (SetupStep step : allSetupSteps()) {
        for (SetupStatus status :
            { SetupStatus::pending, SetupStatus::satisfied, SetupStatus::waiting, SetupStatus::denied }) {
            add("setup remedy", remedyText(step, status));
            for (bool settingsProgram : { true, false }) {
                const auto row = SetupStepRowState::make(step, status, std::nullopt, std::nullopt, settingsProgram);
                // Optional fields and a missing link become empty strings, which add skips.
                for (const QString &text : { row.title, row.explanation, row.statusWords, row.accessibleLabel,
                         row.actionTitle, row.remedy.value_or(QString()), row.conflictNote.value_or(QString()),
                         row.link ? row.link->label : QString(), row.settingsInstruction.value_or(QString()) })
                    add("setup row", text);
            }
        }
    }
    add("setup row", SetupStepRowState::noSoundSystemText);
    add("setup", FirstRunViewState::heading);
    add("setup", FirstRunViewState::introduction);
    add("setup", FirstRunViewState::summaryText({}));

    for (const QString &text : { HotkeyController::refusedTitle, HotkeyController::signedOutBody,
             HotkeyController::startFailedBody, HotkeyController::endedTitle, HotkeyController::endedBody })
        add("shortcut notice", text);
    add("update refusal", VisitAwareUpdaterDelegate::refusalMessage);
    add("footer", PopoverFooter::updateWaitingText);

    // Every launch problem at once, in a build that updates from a feed.
    LaunchPreflight::Facts facts;
    // The agent key is false, and the feed URL is paired with the placeholder public key. The
    // Flatpak context offers only the X11 socket, and the executable sits under the home folder.
    // From these facts, exactly seven problems are expected.
    facts.info = { { LaunchPreflight::agentKey, false },
        { BundleInfo::updateFeedURLKey, QStringLiteral("https://updates.velmora.example/feed.json") },
        { BundleInfo::updatePublicKeyKey, BundleInfo::updatePublicKeyPlaceholder } };
    facts.flatpakInfo = QByteArray("[Context]\nsockets=x11;\n");
    facts.executablePath = QStringLiteral("/home/ana/Downloads/VelmoraCapture");
    facts.homePath = QStringLiteral("/home/ana");
    const QList<LaunchPreflight::Problem> problems = LaunchPreflight::problems(facts);
    EXPECT_EQ(problems.size(), 7);
    for (const LaunchPreflight::Problem &problem : problems) {
        add("preflight", problem.summary);
        add("preflight", problem.remedy);
    }
    // Removes the feed URL and the audio-capture usage key and sets soundServer, so problems
    // raised by these changed facts are read too. Only their remedies are added.
    facts.info.remove(BundleInfo::updateFeedURLKey);
    facts.info.remove(LaunchPreflight::audioCaptureUsageKey);
    facts.soundServer = { true, false };
    for (const LaunchPreflight::Problem &problem : LaunchPreflight::problems(facts))
        add("preflight", problem.remedy);

    // The coreAudio error with status -3 must yield "The audio server failed to start recording
    // (status -3)", checked below. Its text must pass the scan even though the factory's name
    // would not.
    for (const auto &error : { SystemAudioTap::TapError::coreAudio(QStringLiteral("start recording"), -3),
             SystemAudioTap::TapError::noDefaultOutputDevice(), SystemAudioTap::TapError::unsupportedTapFormat() })
        add("system audio", error.message());
    add("visit start", VisitFaultText::microphoneOffText);
    add("visit start", VisitFaultText::audioServerAwayText);
    add("visit start", VisitFaultText::visitStartHint);

    add("developer", DeveloperSectionState::header);
    add("developer", DeveloperSectionState::explanation);
    add("developer", DeveloperSectionState::resetTitle);
    // Each preset gives both a title and a detail line.
    for (DeveloperOverrides::Preset preset : DeveloperOverrides::allPresets) {
        add("developer", DeveloperSectionState::title(preset));
        add("developer", DeveloperSectionState::detail(preset));
    }

    for (bool controller : { true, false })
        add("settings", SettingsRules::updatesCaption(controller));
    for (bool visit : { true, false })
        add("settings", SettingsRules::checkNowHelp(visit));
    add("settings", SettingsRules::notificationsOffText);
    add("settings", SettingsRules::transientNotificationsText);
    // All four panes give both a path text and an instruction.
    for (SystemSettingsPane pane : { SystemSettingsPane::microphone, SystemSettingsPane::systemAudioRecording,
             SystemSettingsPane::loginItems, SystemSettingsPane::notifications }) {
        add("issues", IssueRowContent::settingsPathText(pane));
        add("issues", IssueRowContent::settingsInstruction(pane));
    }
    for (CaptureIssue::Code code : { CaptureIssue::Code::permissionDenied, CaptureIssue::Code::loginItemFailed,
             CaptureIssue::Code::captureStartFailed, CaptureIssue::Code::uploadFailed }) {
        // remedyFor may give nothing for a code. Only codes with a remedy add their button title.
        if (const auto remedy = IssueRowContent::remedyFor(CaptureIssue(CaptureIssue::Severity::degraded, code, {})))
            add("issues", remedy->buttonTitle);
    }

    // Proves the coreAudio message reached the collector, so its clean result is not a skipped
    // add.
    EXPECT_TRUE(texts.contains(QStringLiteral("The audio server failed to start recording (status -3)")));
    EXPECT_TRUE(texts.offending().isEmpty()) << texts.offending().join(u'\n').toStdString();
}

// Pins both expressions against sentences that must be flagged and near misses that must not be
// flagged, such as a name starting with "Mac", "System Audio Recording", "Monitor the level" and
// "Tap the shortcut twice".
TEST(UserTextsTest, TheScanKnowsEachMisleadingWordAndLeavesLinuxWordsAlone)
{
    const struct
    {
        const char *text;
        bool misleads;
    } cases[] = {
        { "Velmora opens in the menu bar when you log in.", true },
        { "Menu-bar icon unchanged.", true },
        { "This Mac can't record.", true },
        { "Show it in Finder", true },
        { "Keep it in the Dock", true },
        { "Login items for Velmora are turned off.", true },
        { "open login items", true },
        { "isn't in your Applications folder", true },
        { "Core Audio failed to start (status 1)", true },
        { "Open System Settings", true },
        { "OSStatus -50", true },
        { "Privacy & Security", true },
        { "requires macOS 14.2", true },
        { "Set Velmora to \"Alerts\" so call prompts stay on screen.", true },
        { "Change the alert style to keep them on screen.", true },
        { "Open Notification Center.", true },
        { "PipeWire with pipewire-pulse) whose default output has a monitor source.", true },
        { "The default sink can't be recorded.", true },
        { "No sink input plays.", true },
        { ". If this is the first run, allow System Audio Recording in Sound settings.", true },
        { "Velmora couldn't confirm this. Allow Velmora in Sound settings, then check again.", true },
        { "The system audio tap reported a format we can't record", true },
        { "The audio server failed to create the process tap (status 1)", true },
        { "NSMicrophoneUsageDescription is missing from Info.plist.", true },
        { "Set LSUIElement so the app runs as an agent.", true },
        { "VelmoraUpdateFeedURL missing from the compiled-in bundle information.", true },
        { "CFBundleShortVersionString", true },
        { "Add it to VelmoraCapture.entitlements.", true },
        { "Velmora opens in the tray when you log in.", false },
        { "mac-20261214-080500-microphone.wav", false },
        { "Mackenzie's knee review", false },
        { "Turned off in Settings", false },
        { "Open your desktop's Startup Applications.", false },
        { "System Audio Recording", false },
        { "Allow System Audio", false },
        { "Velmora alerts you when a call starts.", false },
        { "In Sound settings, choose the speakers or headset you use for calls.", false },
        { "Velmora can't reach this computer's sound system.", false },
        { "VelmoraUpdateFeedURL missing from the application information compiled into this build.", false },
        { "Monitor the level while you speak.", false },
        { "Tap the shortcut twice.", false },
    };
    // Each failing case prints its text, so one run lists every mismatch.
    for (const auto &c : cases)
        EXPECT_EQ(Texts::misleads(QString::fromUtf8(c.text)), c.misleads) << c.text;
}

} // namespace
} // namespace velmora
