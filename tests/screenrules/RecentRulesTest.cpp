/*
 * Checks the rules behind the recent-recordings screen. RecentScreenRules maps the feed's state to
 * an optional notice and to the empty-list text, and RecentRowContent turns one RecentEntry, built
 * either locally from a Recording or as a service row, into title, date, duration, status, warning
 * flag, link, delete permissions and confirmation text. Formats are pinned to US English and
 * Berlin time, and localRecording fixes its start and a 90-second length, so every expected string
 * is stable.
 */
#include "VelmoraCaptureCore/views/screens/RecentRowContent.h"
#include "VelmoraCaptureCore/views/screens/RecentScreenRules.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"

#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "tests/support/QStringPrinter.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using State = RecentFeed::State;

const ScreenFormats &formats()
{
    static const ScreenFormats pinned(
        QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    return pinned;
}

// Each call gets a fresh random id; the tests vary only the state.
Recording localRecording(Recording::State state)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = Date::fromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(12, 30), QTimeZone::utc()));
    recording.endedAt = recording.startedAt.addingSeconds(90);
    recording.state = std::move(state);
    return recording;
}

// The origin and the id share one value, so the link built from it can be checked against the id.
RecentEntry serverEntry(const QString &id)
{
    RecentEntry entry;
    entry.id = id;
    entry.origin = RecentEntry::Origin::server(id);
    entry.status = QStringLiteral("Note ready");
    return entry;
}

TEST(RecentScreenRulesTest, NoticeAndEmptyTextFollowTheFeedsState)
{
    struct Case
    {
        State state;
        std::optional<RecentScreenRules::Notice> notice;
        QString empty;
    };
    const Case cases[] = {
        { State::idle(), std::nullopt, QStringLiteral("No recordings yet.") },
        { State::loading(), std::nullopt, QStringLiteral("Loading your recordings…") },
        { State::loaded(), std::nullopt, QStringLiteral("No recordings yet.") },
        { State::signedOut(),
            RecentScreenRules::Notice { ScreenSymbol::signIn, QStringLiteral("Sign in to see your recordings."), {} },
            QStringLiteral("No recordings yet.") },
        { State::unreachable(QStringLiteral("The network connection was lost.")),
            RecentScreenRules::Notice { ScreenSymbol::offline,
                QStringLiteral("Couldn't reach Velmora — showing what's on this computer."),
                QStringLiteral("The network connection was lost.") },
            QStringLiteral("No recordings yet.") },
        // A delete the service answered with a refusal is not a service out of reach.
        { State::deleteRefused(QStringLiteral("Server error (403).")),
            RecentScreenRules::Notice { ScreenSymbol::warning,
                QStringLiteral("That recording could not be deleted from Velmora. It is still there."),
                QStringLiteral("Server error (403).") },
            QStringLiteral("No recordings yet.") },
    };
    // Only the signed-out, unreachable and delete-refused states carry a notice, and only loading
    // changes the empty-list text.
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.state.kind));
        EXPECT_EQ(RecentScreenRules::notice(c.state), c.notice);
        EXPECT_EQ(RecentScreenRules::emptyListText(c.state), c.empty);
    }
}

TEST(RecentRowContentTest, AnAbsentOrEmptyTitleReadsRecording)
{
    RecentEntry entry = serverEntry(QStringLiteral("srv-1"));
    EXPECT_EQ(RecentRowContent::make(entry, formats()).title, QStringLiteral("Recording"));
    entry.title = QString();
    EXPECT_EQ(RecentRowContent::make(entry, formats()).title, QStringLiteral("Recording"));
    entry.title = QStringLiteral("Mrs Adeyemi follow-up");
    EXPECT_EQ(RecentRowContent::make(entry, formats()).title, QStringLiteral("Mrs Adeyemi follow-up"));
}

TEST(RecentRowContentTest, DateAndDurationTexts)
{
    RecentEntry entry = serverEntry(QStringLiteral("srv-1"));
    RecentRowContent row = RecentRowContent::make(entry, formats());
    // Without recordedAt the date is a dash and no duration is shown.
    EXPECT_EQ(row.dateText, QStringLiteral("—"));
    EXPECT_EQ(row.durationText, std::nullopt);

    entry.recordedAt = Date::fromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(12, 30), QTimeZone::utc()));
    entry.duration = 0.5;
    row = RecentRowContent::make(entry, formats());
    // 12:30 UTC is 1:30 PM in Berlin, which is one hour ahead at that instant.
    EXPECT_EQ(row.dateText, QStringLiteral("Mar 7 1:30 PM"));
    // Half a second gives no duration text; one second is the shortest length shown, and 90
    // seconds splits into "1m 30s".
    EXPECT_EQ(row.durationText, std::nullopt);
    entry.duration = 1;
    EXPECT_EQ(RecentRowContent::make(entry, formats()).durationText, QStringLiteral("1s"));
    entry.duration = 90;
    EXPECT_EQ(RecentRowContent::make(entry, formats()).durationText, QStringLiteral("1m 30s"));
}

TEST(RecentRowContentTest, ProcessingLabelsAndWarningsAreShownAsTheFeedGivesThem)
{
    struct Case
    {
        Recording::State state;
        bool suspect;
        const char *status;
        bool warning;
    };
    // The status follows the recording state. A needs-attention state or a suspect quality verdict
    // sets the warning, even when the status text itself is ordinary.
    const Case cases[] = {
        { Recording::State::capturing(), false, "Recording", false },
        { Recording::State::mixing(), false, "Processing", false },
        { Recording::State::awaitingUpload(), false, "Sending to Velmora", false },
        { Recording::State::uploaded(QStringLiteral("srv-9")), false, "Sent", false },
        { Recording::State::needsAttention(QStringLiteral("the mix failed")), false, "Couldn't be processed", true },
        { Recording::State::awaitingUpload(), true, "Sending to Velmora", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        Recording recording = localRecording(c.state);
        if (c.suspect) {
            // Only the verdict and one reason are set; the rest of CaptureQuality keeps its
            // defaults.
            recording.quality = CaptureQuality {};
            recording.quality->verdict = CaptureQuality::Verdict::suspect;
            recording.quality->reasons = { QStringLiteral("the microphone was silent") };
        }
        const RecentRowContent row = RecentRowContent::make(RecentEntry::fromLocal(recording), formats());
        EXPECT_EQ(row.status, QString::fromUtf8(c.status));
        EXPECT_EQ(row.isWarning, c.warning);
    }
}

TEST(RecentRowContentTest, LinksDeleteAndConfirmationByOriginAndState)
{
    const QString withNotes = QStringLiteral("Permanently delete this recording and its notes?");
    const QString onlyCopy = QStringLiteral(
        "Permanently delete this recording? It hasn't reached Velmora, so this computer has the only copy.");
    struct Case
    {
        const char *what;
        RecentEntry entry;
        bool hasLink;
        bool deletable;
        bool actionable;
        QString confirmation;
    };
    // Local rows get a link only once uploaded, and rows still capturing or mixing can be neither
    // deleted nor acted on. The confirmation warns of the only copy until the recording has
    // reached the service.
    const Case cases[] = {
        { "capturing", RecentEntry::fromLocal(localRecording(Recording::State::capturing())), false, false, false,
            onlyCopy },
        { "mixing", RecentEntry::fromLocal(localRecording(Recording::State::mixing())), false, false, false, onlyCopy },
        { "awaiting upload", RecentEntry::fromLocal(localRecording(Recording::State::awaitingUpload())), false, true,
            true, onlyCopy },
        { "needs attention",
            RecentEntry::fromLocal(localRecording(Recording::State::needsAttention(QStringLiteral("no audio")))), false,
            true, true, onlyCopy },
        { "uploaded", RecentEntry::fromLocal(localRecording(Recording::State::uploaded(QStringLiteral("srv-7")))), true,
            true, true, withNotes },
        { "service row", serverEntry(QStringLiteral("srv-8")), true, true, true, withNotes },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RecentRowContent row = RecentRowContent::make(c.entry, formats());
        EXPECT_EQ(row.recordingURL.has_value(), c.hasLink);
        EXPECT_EQ(row.isDeletable, c.deletable);
        EXPECT_EQ(row.isActionable, c.actionable);
        EXPECT_EQ(row.confirmation, c.confirmation);
    }
}

TEST(RecentRowContentTest, TheLinkIsTheWebAppsHttpsPageWithTheWholeIdentifierEncoded)
{
    // The id holds a slash, a dot-dot segment, query separators and a fragment mark. The link must
    // keep all of them inside one query value rather than letting them change the path, add items
    // or start a fragment.
    const QString id = QStringLiteral("a/../b?x=1&y#z");
    const RecentRowContent row = RecentRowContent::make(serverEntry(id), formats());
    ASSERT_TRUE(row.recordingURL);
    EXPECT_EQ(row.recordingURL->scheme(), QStringLiteral("https"));
    EXPECT_EQ(row.recordingURL->host(), ServiceLinks::webAppURL().host());
    EXPECT_EQ(row.recordingURL->path(), QStringLiteral("/recordings"));
    EXPECT_FALSE(row.recordingURL->hasFragment());
    const QUrlQuery query(*row.recordingURL);
    ASSERT_EQ(query.queryItems().size(), 1);
    // Fully decoding the single "recording" item must give back the id unchanged.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("recording"), QUrl::FullyDecoded), id);
}

} // namespace
} // namespace velmora
