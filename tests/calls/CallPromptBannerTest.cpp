/*
 * Tests when CallPromptBanner posts, cancels and reposts call prompts, using a notifier that
 * records each request and answers with flags the test sets. The BannerTest fixture acts as the
 * coordinator. Its show stores the prompt as current and gives the banner three callbacks: one
 * asks whether that prompt is still current, one asks whether a recording runs, and one collects
 * (denied, transient) reports. Tests wait with waitUntil and spinFor, so the banner's delayed
 * posts and repeats can run while the test thread waits.
 */
#include "VelmoraCaptureCore/calls/CallPromptBanner.h"

#include "CallsFixtures.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using Kind = CallPrompt::Kind;

namespace {

const ConferencingApp zoom { QStringLiteral("Zoom"), false };
const ConferencingApp teams { QStringLiteral("Microsoft Teams"), false };

// The condition never holds, so this just keeps the wait loop running for the whole duration. It
// either lets pending timers fire or shows that nothing fires.
void spinFor(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

/// A banner with short waits over a fake notifier, and the coordinator's side of its callbacks.
struct BannerTest : ::testing::Test
{
    FakeNotifier notifier;
    // The first test checks that a start post comes no sooner than 100 ms. The other waits in
    // these tests are chosen longer than these two durations.
    CallPromptBanner banner { notifier, 100ms, 300ms };
    std::optional<CallPrompt> current;
    bool recording = false;
    std::vector<std::pair<bool, bool>> reports;

    void show(const CallPrompt &prompt)
    {
        // Set before calling show, so the banner's current-check, which compares against its
        // captured copy, sees this prompt as current. A later show or current.reset() makes
        // earlier prompts stale.
        current = prompt;
        banner.show(
            prompt, [this, prompt] { return current == prompt; }, [this] { return recording; },
            [this](bool denied, bool transient) { reports.emplace_back(denied, transient); });
    }
};

} // namespace

TEST_F(BannerTest, AStartPromptWaitsItsDelayAndAStopPromptPostsAtOnce)
{
    const auto shown = std::chrono::steady_clock::now();
    show({ Kind::start, zoom, false });
    // The start prompt is held back, so nothing is posted right after show.
    EXPECT_TRUE(notifier.posts.empty());
    ASSERT_TRUE(waitUntil([&] { return notifier.posts.size() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 100ms);
    EXPECT_FALSE(notifier.posts[0].silent);

    recording = true;
    // With recording set, the stop prompt is posted inside show itself, silent, before any wait.
    // The report callback has run once per post, giving two.
    show({ Kind::stop, zoom, true });
    ASSERT_EQ(notifier.posts.size(), 2u);
    EXPECT_EQ(notifier.posts[1].prompt.kind, Kind::stop);
    EXPECT_TRUE(notifier.posts[1].silent);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(BannerTest, ANewPromptOrAWithdrawalCancelsThePendingPost)
{
    show({ Kind::start, zoom, false });
    spinFor(30ms);
    // Replacing the zoom prompt 30 ms into its 100 ms delay must drop it. After teams posts, a
    // further 150 ms passes the point where zoom would have come due, and still only the one teams
    // post exists.
    show({ Kind::start, teams, false });
    ASSERT_TRUE(waitUntil([&] { return !notifier.posts.empty(); }));
    spinFor(150ms);
    ASSERT_EQ(notifier.posts.size(), 1u);
    EXPECT_EQ(notifier.posts[0].prompt.app, teams);

    notifier.posts.clear();
    show({ Kind::start, zoom, false });
    // Withdrawing the kind clears the pending post at once and passes the withdrawal on to the
    // notifier, which records exactly one withdrawal of start.
    banner.withdraw(Kind::start);
    EXPECT_FALSE(banner.hasPending());
    spinFor(250ms);
    EXPECT_TRUE(notifier.posts.empty());
    EXPECT_EQ(notifier.withdrawals, std::vector<Kind> { Kind::start });

    // A prompt that stopped being current is not posted either.
    show({ Kind::start, zoom, false });
    // With current cleared, the current-check answers false when the delay ends, so nothing is
    // posted in the next 250 ms.
    current.reset();
    spinFor(250ms);
    EXPECT_TRUE(notifier.posts.empty());
}

TEST_F(BannerTest, TransientNotificationsStillUnansweredArePostedOnceMore)
{
    // Each row sets what isTransient and isDelivered answer. The row names pair delivered with a
    // notification still shown and unanswered. posts is the total expected after 600 ms.
    const struct
    {
        const char *name;
        bool transient;
        bool delivered;
        bool withdrawDuringRepeat;
        std::size_t posts;
    } rows[] = {
        { "banners left unanswered", true, true, false, 2 },
        { "alerts", false, true, false, 1 },
        { "banners answered", true, false, false, 1 },
        { "withdrawn while waiting to repeat", true, true, true, 1 },
    };
    for (const auto &row : rows) {
        notifier.posts.clear();
        notifier.withdrawals.clear();
        notifier.transient = row.transient;
        notifier.delivered = row.delivered;
        recording = false;
        // A stop prompt posts at once, so exactly one post must exist right after show, whatever
        // the row.
        show({ Kind::stop, zoom, false });
        ASSERT_EQ(notifier.posts.size(), 1u) << row.name;
        // Recording turns on only after the first post, so the second post's silent flag shows
        // whether the repeat asked again.
        recording = true;
        if (row.withdrawDuringRepeat) {
            // The prompt stops being current and its kind is withdrawn before the repeat falls
            // due. This row expects no second post.
            current.reset();
            banner.withdraw(Kind::stop);
        }
        spinFor(600ms);
        EXPECT_EQ(notifier.posts.size(), row.posts) << row.name;
        if (row.posts == 2) {
            // A repost is preceded by withdrawing the shown stop notification, exactly once.
            EXPECT_EQ(notifier.withdrawals, std::vector<Kind> { Kind::stop }) << row.name;
            // The repost asks afresh whether a recording runs.
            EXPECT_TRUE(notifier.posts[1].silent) << row.name;
        }
    }
}

TEST_F(BannerTest, DeniedNotificationsAreStillReported)
{
    // Denied and transient are both set, yet the report callback must still receive (true, true)
    // exactly once. With delivered false, the single post gets no repeat.
    notifier.denied = true;
    notifier.delivered = false;
    notifier.transient = true;
    show({ Kind::stop, zoom, false });
    spinFor(500ms);
    EXPECT_EQ(reports, (std::vector<std::pair<bool, bool>> { { true, true } }));
    EXPECT_EQ(notifier.posts.size(), 1u);
}
