/*
 * Builds the named states of the recent, issues and settings screens for the screen renderer. Each
 * scene's set callback fills a StandInScreensPopoverModel before the scene's route is shown:
 * usually signing in, then giving the recent feed a state and rows, the issues screen stranded
 * files and issue groups, or the settings model its values. The optional act callback runs once
 * the screen exists and drives it through buttons found by object name, by mouse click or by
 * keyboard, to reach states that only interaction produces. The helpers build fixed rows with UTC
 * times rather than times from the current clock.
 */
#include "tools/screen-renderer/ScreenScenes.h"

#include "VelmoraCaptureCore/service/SignOutKeeper.h"
#include "VelmoraCaptureCore/views/screens/IssuesView.h"
#include "VelmoraCaptureCore/views/screens/RecentRow.h"
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/screens/StrandedRow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimeZone>

namespace velmora {

namespace {

// Arguments are month, day, hour and minute in that order, within one fixed year and in UTC, so
// the rows' times do not depend on the clock or the machine's time zone.
Date at(int month, int day, int hour, int minute)
{
    return Date::fromQDateTime(QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone::utc()));
}

// Each call gets a fresh random id. Only a recording that is not capturing is given endedAt =
// started + seconds, so a capturing one stays open-ended and its seconds are ignored; the first
// row passes 0 for that reason.
Recording local(Recording::State state, std::optional<QString> label, Date started, double seconds)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = started;
    if (!state.is(Recording::State::Case::capturing))
        recording.endedAt = started.addingSeconds(seconds);
    recording.label = std::move(label);
    recording.state = std::move(state);
    return recording;
}

// The origin is a server origin keyed by the same id, so the row reads as one the server listed.
// The warning flag and the detail are off and empty unless passed.
RecentEntry service(const QString &id, std::optional<QString> title, const QString &status, Date recorded,
    double seconds, bool warning = false, std::optional<QString> detail = std::nullopt)
{
    RecentEntry entry;
    entry.id = id;
    entry.origin = RecentEntry::Origin::server(id);
    entry.title = std::move(title);
    entry.status = status;
    entry.recordedAt = recorded;
    entry.duration = seconds;
    entry.isWarning = warning;
    entry.detail = std::move(detail);
    return entry;
}

// Three local rows come first (capturing, awaiting upload with no label, needs attention with a
// reason), then three server rows (a title long enough to be cut, no title, and a warning with a
// detail). Scenes slice this list: mid(1, 2) is the second and third rows, and mid(0, 3) is the
// three local ones.
QList<RecentEntry> recentRows()
{
    return {
        RecentEntry::fromLocal(
            local(Recording::State::capturing(), QStringLiteral("Follow-up, knee"), at(12, 14, 9, 40), 0)),
        RecentEntry::fromLocal(local(Recording::State::awaitingUpload(), std::nullopt, at(12, 14, 8, 5), 1265)),
        RecentEntry::fromLocal(local(Recording::State::needsAttention(QStringLiteral("the recorded audio could not be "
                                                                                     "combined into one file")),
            QStringLiteral("New patient"), at(12, 13, 16, 20), 2410)),
        service(QStringLiteral("srv-1"), QStringLiteral("Annual review with a title long enough to be cut"),
            QStringLiteral("Note ready"), at(12, 13, 10, 0), 1830),
        service(QStringLiteral("srv-2"), std::nullopt, QStringLiteral("Transcribing"), at(12, 12, 14, 45), 95),
        service(QStringLiteral("srv-3"), QStringLiteral("Telehealth"), QStringLiteral("Held — monthly limit reached"),
            at(3, 2, 11, 15), 3720, true, QStringLiteral("the microphone was silent for most of the visit")),
    };
}

// The URL is the file name under one fixed recordings folder. A missing modified time stays empty
// rather than being filled in.
StrandedRecording stranded(
    const QString &name, StrandedRecording::Reason reason, std::optional<QDateTime> modified, int64_t bytes)
{
    StrandedRecording item;
    item.url = QUrl::fromLocalFile(QStringLiteral("/home/clinician/.local/share/VelmoraCapture/Recordings/") + name);
    item.reason = reason;
    item.byteCount = bytes;
    item.modifiedAt = std::move(modified);
    return item;
}

// One listed-missing file with a modified time and 5,760,044 bytes, and one unreadable entry with
// no modified time and 812 bytes, so both reasons and both time cases appear.
QList<StrandedRecording> strandedFiles()
{
    return {
        stranded(QStringLiteral("mac-20261214-080500-microphone-taken-over-from-an-earlier-visit.wav"),
            StrandedRecording::Reason::notListed, QDateTime(QDate(2026, 12, 14), QTime(8, 5), QTimeZone::utc()),
            5'760'044),
        stranded(QStringLiteral("mac-20260302-111500-system.wav"), StrandedRecording::Reason::unreadableEntry,
            std::nullopt, 812),
    };
}

// Every issue gets the same fixed occurredAt and is paired with count, the number of times the
// group occurred.
IssueGroup group(CaptureIssue::Severity severity, CaptureIssue::Code code, const QString &message, int count,
    CaptureIssue::Metadata metadata = {})
{
    CaptureIssue issue(severity, code, message, std::move(metadata));
    issue.occurredAt = QDateTime(QDate(2026, 12, 14), QTime(8, 5), QTimeZone::utc());
    return { issue, count };
}

// Four groups covering degraded and failed severities. Only the first carries visitID, under the
// "visit" key; issues-problems passes the id of the entry it also gives the screen, and the other
// scenes pass "none".
QList<IssueGroup> problems(const QString &visitID)
{
    using Code = CaptureIssue::Code;
    using Severity = CaptureIssue::Severity;
    return {
        group(Severity::degraded, Code::uploadFailed,
            QStringLiteral(
                "Couldn't send the visit to Velmora yet. It is safe on this computer and will keep retrying."),
            3, { { QStringLiteral("visit"), visitID } }),
        group(Severity::failed, Code::permissionDenied,
            QStringLiteral("Velmora can't use the microphone, so the visit was not recorded."), 1,
            { { QStringLiteral("device"), QStringLiteral("microphone") } }),
        group(Severity::degraded, Code::preflightFailed,
            QStringLiteral("Velmora Capture is not installed where it should be."), 1,
            { { QStringLiteral("remedy"), QStringLiteral("Install it again from your software centre.") } }),
        group(Severity::degraded, Code::localCleanupFailed,
            QStringLiteral("That recording file could not be deleted. It is still in the recordings folder."), 2),
    };
}

// Looks through every descendant of within for a button with that object name. If none is found,
// nothing happens, so a renamed button leaves the scene in its unacted state without any error.
void click(QWidget &within, const QString &name)
{
    if (auto *button = within.findChild<QAbstractButton *>(name))
        button->click();
}

/// Presses the button as the keyboard does: with the focus on it, Space.
void press(QWidget &within, const QString &name)
{
    // The focus is set first because the key events are delivered straight to the button.
    // sendEvent runs synchronously, and a QAbstractButton clicks on the Space release, so the
    // click has happened by the time this returns.
    if (auto *button = within.findChild<QAbstractButton *>(name)) {
        button->setFocus(Qt::TabFocusReason);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &down);
        QCoreApplication::sendEvent(button, &up);
    }
}

// Copies the popover values, turns on signedIn and sessionRestored, and writes them back through
// set so the views are told. recent-signed-out and issues-sign-out-unsaved skip this call on
// purpose.
void signIn(StandInScreensPopoverModel &model)
{
    auto values = model.values();
    values.signedIn = true;
    values.sessionRestored = true;
    model.set(values);
}

} // namespace

// Each entry is name, route, set and an optional act. The act callback runs after the route's
// screen is shown.
std::vector<ScreenScene> screenScenes()
{
    using State = RecentFeed::State;
    using Values = StandInSettingsModel::Values;
    return {
        { "recent-loaded", CaptureRoute::recent,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // Loaded with all six rows.
                m.recent.setState(State::loaded());
                m.recent.setEntries(recentRows());
            } },
        { "recent-loading-empty", CaptureRoute::recent,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // Loading with no rows given.
                m.recent.setState(State::loading());
            } },
        { "recent-empty", CaptureRoute::recent, [](StandInScreensPopoverModel &m) { signIn(m); } },
        { "recent-signed-out", CaptureRoute::recent,
            [](StandInScreensPopoverModel &m) {
                // No signIn here. The feed is signed out but still holds two rows: the
                // awaiting-upload and needs-attention local ones.
                m.recent.setState(State::signedOut());
                m.recent.setEntries(recentRows().mid(1, 2));
            } },
        { "recent-unreachable", CaptureRoute::recent,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // Unreachable with a reason, over the three local rows.
                m.recent.setState(State::unreachable(QStringLiteral("The request timed out.")));
                m.recent.setEntries(recentRows().mid(0, 3));
            } },
        { "recent-delete-confirmation", CaptureRoute::recent,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // A refused delete with its server message, over all six rows.
                m.recent.setState(State::deleteRefused(QStringLiteral("Server error (403).")));
                m.recent.setEntries(recentRows());
            },
            [](StandInScreensPopoverModel &, QWidget &screen) {
                // The child list is taken before clicking. Delete is clicked on every actionable
                // row that is either srv-1 or has no server id, so several rows show their
                // confirmation at once.
                const QList<RecentRow *> rows = screen.findChildren<RecentRow *>();
                for (RecentRow *row : rows)
                    if (row->isActionable() && (row->entry().id == QLatin1String("srv-1") || !row->entry().serverID()))
                        click(*row, QStringLiteral("delete"));
            } },
        { "recent-delete-confirmation-keyboard", CaptureRoute::recent,
            [](StandInScreensPopoverModel &m) {
                // No state is set, so the feed keeps the state the model starts with.
                signIn(m);
                m.recent.setEntries(recentRows().mid(0, 3));
            },
            [](StandInScreensPopoverModel &, QWidget &screen) {
                // Only the first actionable row is pressed; the return stops the loop there.
                for (RecentRow *row : screen.findChildren<RecentRow *>()) {
                    if (row->isActionable()) {
                        press(*row, QStringLiteral("delete"));
                        return;
                    }
                }
            } },
        { "issues-all-good", CaptureRoute::issues, [](StandInScreensPopoverModel &m) { signIn(m); } },
        { "issues-stranded", CaptureRoute::issues,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // Both stranded files, with nothing yet acted on.
                m.issues.setStranded(strandedFiles());
            },
            [](StandInScreensPopoverModel &, QWidget &screen) {
                // value(1) gives null when fewer than two rows exist, so delete is clicked only on
                // the second row, the unreadable entry, and only if that row is there.
                if (auto *row = screen.findChildren<StrandedRow *>().value(1))
                    click(*row, QStringLiteral("delete"));
            } },
        { "issues-problems", CaptureRoute::issues,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // A local visit awaiting upload. Its id is handed both to the screen's entries and
                // to problems, so the upload-failure group names an entry the screen holds.
                RecentEntry visit = RecentEntry::fromLocal(
                    local(Recording::State::awaitingUpload(), QStringLiteral("Knee review"), at(12, 14, 8, 5), 600));
                m.issues.setRecentEntries({ visit });
                m.issues.setDigest(problems(visit.id));
            } },
        { "issues-both", CaptureRoute::issues,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // The first stranded file and the first two groups (upload failed and permission
                // denied).
                m.issues.setStranded(strandedFiles().mid(0, 1));
                m.issues.setDigest(problems(QStringLiteral("none")).mid(0, 2));
            } },
        { "issues-no-settings-program", CaptureRoute::issues,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // The issues screen is told there is no settings program, with all four groups
                // shown.
                m.issues.settingsProgram = false;
                m.issues.setDigest(problems(QStringLiteral("none")));
            } },
        { "issues-sign-out-unsaved", CaptureRoute::issues,
            [](StandInScreensPopoverModel &m) {
                // signedIn is left as the model holds it; only the session is marked restored.
                auto values = m.values();
                values.sessionRestored = true;
                m.set(values);
                // One failed group whose message comes from SignOutKeeper::atRiskMessage, built
                // from the configuration file path and the recordings folder, with a status entry
                // in its metadata.
                m.issues.setDigest({ group(CaptureIssue::Severity::failed, CaptureIssue::Code::keychainWriteFailed,
                    SignOutKeeper::atRiskMessage(QStringLiteral("~/.config/Velmora/VelmoraCapture.conf"),
                        QStringLiteral("~/.local/share/VelmoraCapture/Recordings")),
                    1, { { QStringLiteral("status"), QStringLiteral("-1") } }) });
            } },
        { "settings-defaults", CaptureRoute::settings, [](StandInScreensPopoverModel &m) { signIn(m); } },
        { "settings-no-settings-program", CaptureRoute::settings,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // Values is default-constructed, so every field not set here keeps its default.
                Values values;
                values.settingsProgram = false;
                values.needsApproval = true;
                m.settings.set(values);
            } },
        { "settings-notes", CaptureRoute::settings,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                Values values;
                // The shortcut is stored but marked unregistered, and notifications are denied, so
                // each note on the settings screen appears together.
                values.shortcut = QStringLiteral("Ctrl+Alt+V");
                values.shortcutRegistered = false;
                values.notificationsDenied = true;
                values.needsApproval = true;
                values.hasController = true;
                m.settings.set(values);
            },
            [](StandInScreensPopoverModel &m, QWidget &) {
                // A failure comes after the screen is shown, which clears an earlier one.
                Values values = m.settings.values();
                // Copies the values the set step gave, so only loginItemError changes.
                values.loginItemError = QStringLiteral("Velmora couldn't set itself to start at login.");
                m.settings.set(values);
            } },
        { "settings-visit", CaptureRoute::settings,
            [](StandInScreensPopoverModel &m) {
                signIn(m);
                // The popover gets a visit that has been capturing for 300 seconds and 3 items
                // needing attention. The settings values separately mark a visit in progress.
                auto popover = m.values();
                popover.recorder = StandInPopoverModel::capturing(300);
                popover.attentionCount = 3;
                m.set(popover);
                Values values;
                values.shortcut = QStringLiteral("Ctrl+Alt+V");
                values.launchesAtLogin = true;
                values.notificationsAreTransient = true;
                values.hasController = true;
                values.visitInProgress = true;
                m.settings.set(values);
            } },
    };
}

} // namespace velmora
