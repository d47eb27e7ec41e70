/*
 * Tests RecentView against a StandInRecentScreenModel whose state and entries each test sets
 * directly, reading the resulting widgets by object name through the ScreenTestSupport helpers.
 * local() and service() build a local recording and a service entry with fixed times, so the row
 * texts can be compared exactly. The model also counts refreshes and records the URLs opened and
 * the entries removed, and the tests check these after clicks and menu actions. test::settle()
 * runs between rebuilds wherever rows must really be deleted before they are counted or looked up
 * again.
 */
#include "VelmoraCaptureCore/views/screens/RecentView.h"
#include "VelmoraCaptureCore/views/screens/NoticeLabel.h"
#include "VelmoraCaptureCore/views/screens/RecentRow.h"
#include "tests/views-screens/ScreenTestSupport.h"
#include "tools/screen-renderer/StandInScreenModels.h"

#include <QMenu>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using State = RecentFeed::State;
using test::child;
using test::shows;

// Each call gets a fresh UUID, so two local recordings never share a row id. The end time is 90
// seconds after a fixed UTC start, which the row test expects to read as "1m 30s".
Recording local(Recording::State state, std::optional<QString> label = std::nullopt)
{
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.startedAt = Date::fromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(12, 30), QTimeZone::utc()));
    recording.endedAt = recording.startedAt.addingSeconds(90);
    recording.label = std::move(label);
    recording.state = std::move(state);
    return recording;
}

// The origin carries the same id as the entry. The duration of 5400 seconds is 1.5 hours, which
// the row test expects to read as "1h 30m".
RecentEntry service(const QString &id, std::optional<QString> title = std::nullopt)
{
    RecentEntry entry;
    entry.id = id;
    entry.origin = RecentEntry::Origin::server(id);
    entry.title = std::move(title);
    entry.status = QStringLiteral("Note ready");
    entry.recordedAt = Date::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(8, 5), QTimeZone::utc()));
    entry.duration = 5400;
    return entry;
}

// model is declared before view, so it is built first and destroyed last, as the view's reference
// to it needs.
class RecentViewTest : public ::testing::Test
{
protected:
    RecentRow *row(const QString &id) { return view->row(id); }
    bool linkShows(RecentRow *r, const char *name) { return shows(child(r, QString::fromLatin1(name)), r); }

    StandInRecentScreenModel model;
    std::unique_ptr<RecentView> view = std::make_unique<RecentView>(model);
};

// Crosses every feed state with an empty and a three-row entry list. The notice shows only when
// the state has text of its own, whatever the rows. The empty text shows only when there are no
// rows, and it reads "Loading your recordings…" only while loading.
TEST_F(RecentViewTest, NoticeEmptyTextRowsAndDividersByStateAndEntries)
{
    struct Case
    {
        State state;
        const char *notice; // empty: none
        const char *toolTip;
        const char *empty;
    };
    const Case cases[] = {
        { State::idle(), "", "", "No recordings yet." },
        { State::loading(), "", "", "Loading your recordings…" },
        { State::loaded(), "", "", "No recordings yet." },
        { State::signedOut(), "Sign in to see your recordings.", "", "No recordings yet." },
        { State::unreachable(QStringLiteral("The request timed out.")),
            "Couldn't reach Velmora — showing what's on this computer.", "The request timed out.",
            "No recordings yet." },
        { State::deleteRefused(QStringLiteral("Server error (403).")),
            "That recording could not be deleted from Velmora. It is still there.", "Server error (403).",
            "No recordings yet." },
    };
    const QList<RecentEntry> rows { RecentEntry::fromLocal(local(Recording::State::awaitingUpload())),
        service(QStringLiteral("srv-1")), service(QStringLiteral("srv-2")) };
    for (const Case &c : cases) {
        for (bool withRows : { false, true }) {
            // The state kind is printed as an integer, so a failure names which case and row mix
            // failed.
            SCOPED_TRACE(testing::Message() << int(c.state.kind) << (withRows ? " with rows" : " empty"));
            model.setState(c.state);
            model.setEntries(withRows ? rows : QList<RecentEntry> {});
            // Replacing entries leaves old rows for deferred deletion; settling deletes them so
            // findChildren counts only the current rows.
            test::settle();
            auto *notice = child<NoticeLabel>(view.get(), QStringLiteral("notice"));
            EXPECT_EQ(shows(notice, view.get()), *c.notice != '\0');
            if (*c.notice) {
                EXPECT_EQ(notice->text(), QString::fromUtf8(c.notice));
                EXPECT_EQ(notice->accessibleName(), QString::fromUtf8(c.notice));
                EXPECT_EQ(notice->toolTip().contains(QString::fromUtf8(c.toolTip)), true);
                EXPECT_EQ(notice->toolTip().isEmpty(), *c.toolTip == '\0');
            }
            auto *empty = child<CaptureLabel>(view.get(), QStringLiteral("emptyText"));
            EXPECT_EQ(shows(empty, view.get()), !withRows);
            if (!withRows) {
                EXPECT_EQ(empty->text(), QString::fromUtf8(c.empty));
            }
            EXPECT_EQ(view->findChildren<RecentRow *>().size(), withRows ? 3 : 0);
            // Three rows must give four dividers, one above each row and one below the last; an
            // empty list gives none.
            EXPECT_EQ(view->dividerCount(), withRows ? 4 : 0) << "one more divider than rows";
        }
    }
}

// Each notice-bearing state draws a different symbol, which the label exposes through its
// "drawnSymbol" property.
TEST_F(RecentViewTest, EachNoticeDrawsItsOwnSymbol)
{
    const std::pair<State, const char *> cases[] = {
        { State::signedOut(), "account" },
        { State::unreachable(QStringLiteral("The request timed out.")), "offline" },
        { State::deleteRefused(QStringLiteral("Server error (403).")), "warning" },
    };
    for (const auto &[state, symbol] : cases) {
        model.setState(state);
        test::settle();
        EXPECT_EQ(child<NoticeLabel>(view.get(), QStringLiteral("notice"))->property("drawnSymbol").toString(),
            QString::fromLatin1(symbol))
            << symbol;
    }
}

// The detail is escaped, so "<b>" appears as "&lt;b&gt;" and "&" as "&amp;". The tooltip is read
// without settling, so a state change must update the notice at once.
TEST_F(RecentViewTest, ATooltipFromDataIsShownAsPlainText)
{
    model.setState(State::unreachable(QStringLiteral("<b>bold</b> & more")));
    const QString tip = child<NoticeLabel>(view.get(), QStringLiteral("notice"))->toolTip();
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; more")));
}

// Trace: nothing refreshes before the view is shown; the first show and settle makes 1, each
// delivery adds one to reach 3, and hiding and showing again makes 4.
TEST_F(RecentViewTest, RefreshesWhenShownAndAfterEachDelivery)
{
    EXPECT_EQ(model.refreshes, 0);
    view->show();
    test::settle();
    EXPECT_EQ(model.refreshes, 1);
    model.deliver();
    model.deliver();
    EXPECT_EQ(model.refreshes, 3) << "two deliveries in a row, two refreshes";
    view->hide();
    view->show();
    EXPECT_EQ(model.refreshes, 4);
}

// Rows are matched by entry id across rebuilds. Reordering and restyling the list keeps the same
// RecentRow, with its open confirmation and new status.
TEST_F(RecentViewTest, AnOpenConfirmationSurvivesARebuildWhileItsEntryStays)
{
    RecentEntry a = service(QStringLiteral("srv-a"));
    RecentEntry b = service(QStringLiteral("srv-b"));
    model.setEntries({ a, b });
    RecentRow *rowB = row(b.id);
    ASSERT_TRUE(rowB);
    test::click(rowB, QStringLiteral("delete"));
    EXPECT_TRUE(rowB->isConfirmingDelete());
    EXPECT_FALSE(row(a.id)->isConfirmingDelete());

    b.status = QStringLiteral("Transcribing");
    const RecentEntry c = service(QStringLiteral("srv-c"));
    model.setEntries({ c, b, a });
    EXPECT_EQ(row(b.id), rowB) << "the same row, reused by identity";
    EXPECT_TRUE(rowB->isConfirmingDelete());
    EXPECT_EQ(test::text(rowB, QStringLiteral("status")), QStringLiteral("Transcribing"));
    EXPECT_FALSE(row(c.id)->isConfirmingDelete());

    // Settling after b drops out deletes its row, so the b that comes back gets a new row with its
    // confirmation closed.
    model.setEntries({ a });
    test::settle();
    model.setEntries({ a, b });
    EXPECT_FALSE(row(b.id)->isConfirmingDelete()) << "a row that enters the list again starts closed";
}

// Covers a local recording with an empty label that needs attention, an untitled service entry,
// and a titled one without a date and with a very short duration.
TEST_F(RecentViewTest, RowTextsTitleDateStatusDurationAndDetail)
{
    Recording failed = local(Recording::State::needsAttention(QStringLiteral("the mix failed")), QString());
    RecentEntry untitled = service(QStringLiteral("srv-u"));
    RecentEntry noDate = service(QStringLiteral("srv-n"), QStringLiteral("Knee review"));
    noDate.recordedAt.reset();
    // Half a second is under the length the row shows, so the duration label is expected hidden.
    noDate.duration = 0.5;
    model.setEntries({ RecentEntry::fromLocal(failed), untitled, noDate });

    RecentRow *failedRow = row(RecentEntry::fromLocal(failed).id);
    EXPECT_EQ(test::text(failedRow, QStringLiteral("title")), QStringLiteral("Recording"));
    EXPECT_EQ(test::text(failedRow, QStringLiteral("date")), QStringLiteral("Mar 7 1:30 PM"));
    EXPECT_EQ(test::text(failedRow, QStringLiteral("status")), QStringLiteral("Couldn't be processed"));
    EXPECT_EQ(child<CaptureLabel>(failedRow, QStringLiteral("status"))->toneName(), QStringLiteral("amber"));
    EXPECT_EQ(test::text(failedRow, QStringLiteral("duration")), QStringLiteral("1m 30s"));
    EXPECT_TRUE(shows(child(failedRow, QStringLiteral("detail")), failedRow));
    EXPECT_EQ(test::text(failedRow, QStringLiteral("detail")), QStringLiteral("the mix failed"));

    RecentRow *untitledRow = row(untitled.id);
    EXPECT_EQ(test::text(untitledRow, QStringLiteral("title")), QStringLiteral("Recording"));
    EXPECT_EQ(test::text(untitledRow, QStringLiteral("date")), QStringLiteral("Dec 14 9:05 AM"));
    EXPECT_EQ(child<CaptureLabel>(untitledRow, QStringLiteral("status"))->toneName(), QStringLiteral("secondary"));
    EXPECT_EQ(test::text(untitledRow, QStringLiteral("duration")), QStringLiteral("1h 30m"));
    EXPECT_FALSE(shows(child(untitledRow, QStringLiteral("detail")), untitledRow));

    RecentRow *noDateRow = row(noDate.id);
    EXPECT_EQ(test::text(noDateRow, QStringLiteral("title")), QStringLiteral("Knee review"));
    EXPECT_EQ(test::text(noDateRow, QStringLiteral("date")), QStringLiteral("—"));
    EXPECT_FALSE(shows(child(noDateRow, QStringLiteral("duration")), noDateRow));
}

// Per recording state: capturing and mixing offer nothing, awaiting upload only Delete, and
// uploaded and service entries both links. The separator shows only between two visible links, and
// hover highlight follows whether any link shows.
TEST_F(RecentViewTest, LinksMenuAndHighlightFollowWhatTheEntryAllows)
{
    struct Case
    {
        const char *what;
        RecentEntry entry;
        bool view;
        bool remove;
        QStringList menu;
    };
    const Case cases[] = {
        { "capturing", RecentEntry::fromLocal(local(Recording::State::capturing())), false, false, {} },
        { "mixing", RecentEntry::fromLocal(local(Recording::State::mixing())), false, false, {} },
        { "awaiting upload", RecentEntry::fromLocal(local(Recording::State::awaitingUpload())), false, true,
            { QStringLiteral("Delete…") } },
        { "uploaded", RecentEntry::fromLocal(local(Recording::State::uploaded(QStringLiteral("srv-up")))), true, true,
            { QStringLiteral("Open in Velmora"), QStringLiteral("Delete…") } },
        { "service", service(QStringLiteral("srv-x")), true, true,
            { QStringLiteral("Open in Velmora"), QStringLiteral("Delete…") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model.setEntries({ c.entry });
        RecentRow *r = row(c.entry.id);
        ASSERT_TRUE(r);
        EXPECT_EQ(linkShows(r, "view"), c.view);
        EXPECT_EQ(linkShows(r, "viewSeparator"), c.view && c.remove);
        EXPECT_EQ(linkShows(r, "delete"), c.remove);
        EXPECT_EQ(linkShows(r, "actions"), c.view || c.remove);
        EXPECT_EQ(r->isActionable(), c.view || c.remove);
        EXPECT_EQ(r->testAttribute(Qt::WA_Hover), c.view || c.remove) << "hover highlight";
        // contextMenu() may return none, as for entries with no actions; items then stays empty
        // and must match an empty list.
        std::unique_ptr<QMenu> menu = r->contextMenu();
        QStringList items;
        if (menu)
            for (QAction *action : menu->actions())
                items << action->text();
        EXPECT_EQ(items, c.menu);
        // Both tooltips are checked even when the link is hidden, so they are set regardless of
        // the entry.
        EXPECT_EQ(child(r, QStringLiteral("view"))->toolTip(), QStringLiteral("Open this recording in Velmora"));
        EXPECT_EQ(child(r, QStringLiteral("delete"))->toolTip(), QStringLiteral("Delete this recording"));
        // Clearing and settling between cases deletes the old row, so each case starts from a
        // fresh one.
        model.setEntries({});
        test::settle();
    }
}

// An id with a space and an ampersand must come back whole from the "recording" query item once
// fully decoded. The link and the menu's first action, "Open in Velmora", must open the same URL,
// and opening must not start a confirmation.
TEST_F(RecentViewTest, ViewAndOpenInVelmoraOpenTheSamePage)
{
    const RecentEntry entry = service(QStringLiteral("srv 1&x"));
    model.setEntries({ entry });
    RecentRow *r = row(entry.id);
    test::click(r, QStringLiteral("view"));
    r->contextMenu()->actions().at(0)->trigger();
    ASSERT_EQ(model.opened.size(), 2);
    EXPECT_EQ(model.opened[0], model.opened[1]);
    EXPECT_EQ(model.opened[0].path(), QStringLiteral("/recordings"));
    EXPECT_EQ(QUrlQuery(model.opened[0]).queryItemValue(QStringLiteral("recording"), QUrl::FullyDecoded), entry.id);
    EXPECT_FALSE(r->isConfirmingDelete());
}

// For an uploaded entry the menu's second action is "Delete…", and it opens the same confirmation
// as the link, hiding the row's actions. The message warns differently when the recording never
// reached the service. Keep closes without removing anything, each row confirms on its own, and
// confirming one leaves the other still asking.
TEST_F(RecentViewTest, DeleteAsksFirstKeepCallsNothingConfirmCallsOnce)
{
    const RecentEntry uploaded = RecentEntry::fromLocal(local(Recording::State::uploaded(QStringLiteral("srv-9"))));
    const RecentEntry pending = RecentEntry::fromLocal(local(Recording::State::awaitingUpload()));
    model.setEntries({ uploaded, pending });
    RecentRow *r = row(uploaded.id);

    r->contextMenu()->actions().at(1)->trigger();
    EXPECT_TRUE(r->isConfirmingDelete()) << "the menu's Delete… asks too";
    EXPECT_FALSE(shows(child(r, QStringLiteral("actions")), r));
    EXPECT_EQ(test::text(r, QStringLiteral("confirmationMessage")),
        QStringLiteral("Permanently delete this recording and its notes?"));
    test::click(r, QStringLiteral("keep"));
    EXPECT_FALSE(r->isConfirmingDelete());
    EXPECT_TRUE(shows(child(r, QStringLiteral("actions")), r));
    EXPECT_TRUE(model.removed.isEmpty());

    RecentRow *p = row(pending.id);
    test::click(p, QStringLiteral("delete"));
    test::click(r, QStringLiteral("delete"));
    EXPECT_TRUE(p->isConfirmingDelete() && r->isConfirmingDelete()) << "each row its own confirmation";
    EXPECT_EQ(test::text(p, QStringLiteral("confirmationMessage")),
        QStringLiteral("Permanently delete this recording? It hasn't reached Velmora, so this computer has the only "
                       "copy."));
    test::click(p, QStringLiteral("confirmDelete"));
    EXPECT_FALSE(p->isConfirmingDelete());
    ASSERT_EQ(model.removed.size(), 1);
    EXPECT_EQ(model.removed[0], pending);
    EXPECT_TRUE(r->isConfirmingDelete());
}

} // namespace
} // namespace velmora
