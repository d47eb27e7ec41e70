/*
 * Tests FirstRunModel against FakeSetupPermissions and plain fixture fields. makeModel hands the
 * model the shared fake, lambdas reading signedIn, busy and hotkey at call time, a defaults.ini
 * path in a temporary directory, and a callback that appends each milestone. Tests change those
 * fields or the fake's scripted answers, drive act, refresh and refreshHotkey through runSync, and
 * compare statuses, the working step, signal counts, the fake's call log and the milestones. The
 * fake's close and open hold a request in flight to test overlapping presses and a model destroyed
 * mid-action.
 */
#include "FakeSetupPermissions.h"

#include "VelmoraCaptureCore/app/FirstRunModel.h"

#include "support/Coro.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// One recorded milestone; the defaulted == lets whole vectors of them be compared in EXPECT_EQ.
struct Milestone
{
    QString category;
    QString message;
    QMap<QString, QString> data;
    bool operator==(const Milestone &) const = default;
};

// Builds the milestone an answered action records, e.g. answered("microphone", "pending") gives
// category firstRun with step microphone and status pending as data.
Milestone answered(const char *step, const char *status)
{
    return { QStringLiteral("firstRun"), QStringLiteral("Setup step answered"),
        { { QStringLiteral("step"), QString::fromLatin1(step) },
            { QStringLiteral("status"), QString::fromLatin1(status) } } };
}

class FirstRunModelTest : public ::testing::Test
{
protected:
    // Each lambda captures this, so changing signedIn, busy or hotkey after construction changes
    // what the model reads next.
    std::unique_ptr<FirstRunModel> makeModel()
    {
        return std::make_unique<FirstRunModel>(
            permissions, [this] { return signedIn; }, [this] { return busy; }, [this] { return hotkey; },
            dir.filePath(QStringLiteral("defaults.ini")),
            [this](const QString &category, const QString &message, const QMap<QString, QString> &data) {
                milestones.push_back({ category, message, data });
            });
    }

    QTemporaryDir dir;
    // Shared so that the test keeps it alive after the model is gone, as the last test needs.
    std::shared_ptr<FakeSetupPermissions> permissions = std::make_shared<FakeSetupPermissions>();
    bool signedIn = false;
    bool busy = false;
    SetupStatus hotkey = SetupStatus::pending;
    std::vector<Milestone> milestones;
};

} // namespace

// Permission statuses are read from the fake when the model is built, while sign-in and the hotkey
// are queried live, so flipping them afterwards shows at once. stillNeeded keeps sign-in,
// microphone and the unprobed system audio; notifications and launch at login are not required.
// Reading alone records no milestone.
TEST_F(FirstRunModelTest, StatusesReadAtOnceWithSignInAndTheShortcutLive)
{
    permissions->microphone = SetupStatus::denied;
    permissions->notifications = SetupStatus::satisfied;
    permissions->launchAtLogin = SetupStatus::waiting;
    auto model = makeModel();

    const SetupStatuses expected {
        { SetupStep::signIn, SetupStatus::pending },
        { SetupStep::microphone, SetupStatus::denied },
        { SetupStep::systemAudio, SetupStatus::pending },
        { SetupStep::notifications, SetupStatus::satisfied },
        { SetupStep::launchAtLogin, SetupStatus::waiting },
        { SetupStep::hotkey, SetupStatus::pending },
    };
    EXPECT_EQ(model->statuses(), expected);
    EXPECT_EQ(model->readStatuses().size(), 4) << "sign-in and the shortcut are not read into the map";
    EXPECT_EQ(stillNeeded(model->statuses()),
        QList<SetupStep>({ SetupStep::signIn, SetupStep::microphone, SetupStep::systemAudio }));

    signedIn = true;
    hotkey = SetupStatus::waiting;
    EXPECT_EQ(model->statuses()[SetupStep::signIn], SetupStatus::satisfied);
    EXPECT_EQ(model->statuses()[SetupStep::hotkey], SetupStatus::waiting);
    EXPECT_TRUE(milestones.empty());
}

// Each permission action stores the fake's scripted answer, records exactly one milestone and
// leaves working() empty, and the fake logs the calls in case order.
TEST_F(FirstRunModelTest, EachActionStoresItsAnswerAndRecordsIt)
{
    auto model = makeModel();
    const struct
    {
        SetupStep step;
        SetupStatus answer;
        const char *milestone[2];
    } cases[] = {
        { SetupStep::microphone, SetupStatus::satisfied, { "microphone", "satisfied" } },
        { SetupStep::systemAudio, SetupStatus::waiting, { "systemAudio", "waiting" } },
        { SetupStep::notifications, SetupStatus::denied, { "notifications", "denied" } },
        { SetupStep::launchAtLogin, SetupStatus::waiting, { "launchAtLogin", "waiting" } },
    };
    // System audio takes its answer from the probe; waiting is chosen so the remedyText check
    // below has a status that has a text.
    permissions->probeAnswer = SetupStatus::waiting;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.milestone[0]);
        milestones.clear();
        runSync(model->act(c.step));
        EXPECT_EQ(model->statuses()[c.step], c.answer);
        EXPECT_EQ(milestones, std::vector { answered(c.milestone[0], c.milestone[1]) });
        EXPECT_EQ(model->working(), std::nullopt);
    }
    // The launch-at-login action asks to enable it; the fake logs the flag as 1.
    EXPECT_EQ(permissions->calls,
        QStringList({ QStringLiteral("requestMicrophone"), QStringLiteral("checkSystemAudio"),
            QStringLiteral("requestNotifications"), QStringLiteral("setLaunchAtLogin 1") }));
    EXPECT_EQ(remedyText(SetupStep::systemAudio, model->statuses()[SetupStep::systemAudio]).has_value(), true);

    // Sign-in and the shortcut act through their own rows: nothing is asked or recorded.
    milestones.clear();
    runSync(model->act(SetupStep::signIn));
    runSync(model->act(SetupStep::hotkey));
    EXPECT_TRUE(milestones.empty());
    EXPECT_EQ(model->working(), std::nullopt);
}

// While one act waits on the closed gate, working() names its step and further acts, for any step,
// return without calling the permissions or recording anything. Opening the gate lets the first
// finish, and workingChanged fires twice: once on start, once when cleared.
TEST_F(FirstRunModelTest, OneActionAtATimeASecondPressDoesNothing)
{
    auto model = makeModel();
    int working = 0;
    QObject::connect(model.get(), &FirstRunModel::workingChanged, [&] { ++working; });
    permissions->close();
    auto first = model->act(SetupStep::systemAudio);
    EXPECT_EQ(model->working(), SetupStep::systemAudio);

    runSync(model->act(SetupStep::microphone));
    runSync(model->act(SetupStep::systemAudio));
    EXPECT_EQ(permissions->calls, QStringList { QStringLiteral("checkSystemAudio") });
    EXPECT_TRUE(milestones.empty());

    permissions->open();
    runSync(std::move(first));
    EXPECT_EQ(model->working(), std::nullopt);
    EXPECT_EQ(model->statuses()[SetupStep::systemAudio], SetupStatus::satisfied);
    EXPECT_EQ(milestones, std::vector { answered("systemAudio", "satisfied") });
    EXPECT_EQ(working, 2);
}

// With busy true, acting on system audio skips checkSystemAudio; the stored satisfied answer stays
// and is recorded again even though probeAnswer now says waiting.
TEST_F(FirstRunModelTest, TheProbeIsSkippedWhileAVisitIsBusyButTheAnswerIsStillRecorded)
{
    auto model = makeModel();
    runSync(model->act(SetupStep::systemAudio));
    ASSERT_EQ(model->statuses()[SetupStep::systemAudio], SetupStatus::satisfied);
    milestones.clear();

    busy = true;
    permissions->probeAnswer = SetupStatus::waiting;
    runSync(model->act(SetupStep::systemAudio));
    // The single call is the earlier probe made while not busy.
    EXPECT_EQ(permissions->calls.count(QStringLiteral("checkSystemAudio")), 1);
    EXPECT_EQ(model->statuses()[SetupStep::systemAudio], SetupStatus::satisfied);
    EXPECT_EQ(milestones, std::vector { answered("systemAudio", "satisfied") });
}

// refresh calls the permissions' refresh and re-reads statuses, emitting readStatusesChanged only
// when something differs; it never reruns the system audio probe.
TEST_F(FirstRunModelTest, RefreshRereadsWhatChangedOutsideButKeepsTheLastProbeAnswer)
{
    auto model = makeModel();
    permissions->probeAnswer = SetupStatus::waiting;
    runSync(model->act(SetupStep::systemAudio));
    int changed = 0;
    QObject::connect(model.get(), &FirstRunModel::readStatusesChanged, [&] { ++changed; });

    runSync(model->refresh());
    EXPECT_EQ(changed, 0) << "nothing changed, nothing notified";

    permissions->microphone = SetupStatus::satisfied; // allowed in the desktop's settings meanwhile
    permissions->probeAnswer = SetupStatus::satisfied;
    runSync(model->refresh());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(model->statuses()[SetupStep::microphone], SetupStatus::satisfied);
    // Still waiting from the one probe, although probeAnswer is now satisfied.
    EXPECT_EQ(model->statuses()[SetupStep::systemAudio], SetupStatus::waiting);
    EXPECT_EQ(permissions->calls.count(QStringLiteral("refresh")), 2);
    EXPECT_EQ(permissions->calls.count(QStringLiteral("checkSystemAudio")), 1);
}

// A microphone request that leaves the status pending marks it unanswered; the flag survives a
// refresh that still reads pending, clears once a reading changes the status, and stays clear
// after a request that returns a real answer.
TEST_F(FirstRunModelTest, AMicrophoneRequestNoServerAnsweredIsKnownUntilAReadingAnswers)
{
    auto model = makeModel();
    int changed = 0;
    QObject::connect(model.get(), &FirstRunModel::readStatusesChanged, [&] { ++changed; });
    EXPECT_FALSE(model->isMicrophoneUnanswered()) << "not asked yet";

    permissions->microphoneAnswer = SetupStatus::pending;
    runSync(model->act(SetupStep::microphone));
    EXPECT_EQ(model->statuses()[SetupStep::microphone], SetupStatus::pending);
    EXPECT_TRUE(model->isMicrophoneUnanswered());
    EXPECT_EQ(changed, 1) << "the status stayed; the row still learns why";
    EXPECT_EQ(milestones, std::vector { answered("microphone", "pending") });

    // Still no server at the next reading; then one answers.
    runSync(model->refresh());
    EXPECT_TRUE(model->isMicrophoneUnanswered());
    permissions->microphone = SetupStatus::satisfied;
    runSync(model->refresh());
    EXPECT_FALSE(model->isMicrophoneUnanswered());
    EXPECT_EQ(model->statuses()[SetupStep::microphone], SetupStatus::satisfied);

    // A request the server answers leaves nothing to explain.
    permissions->microphone = SetupStatus::pending;
    permissions->microphoneAnswer = SetupStatus::denied;
    runSync(model->act(SetupStep::microphone));
    EXPECT_FALSE(model->isMicrophoneUnanswered());
}

// refreshHotkey copies the live hotkey status into readStatuses and records it as a milestone,
// whereas statuses() reads it without recording.
TEST_F(FirstRunModelTest, RefreshHotkeyStoresAndRecordsTheShortcutsStatus)
{
    auto model = makeModel();
    hotkey = SetupStatus::waiting;
    model->refreshHotkey();
    EXPECT_EQ(model->readStatuses()[SetupStep::hotkey], SetupStatus::waiting);
    EXPECT_EQ(milestones, std::vector { answered("hotkey", "waiting") });
}

// The task is kept while the model is destroyed mid-request; once the gate opens the fake still
// applies its answer, but no milestone is recorded.
TEST_F(FirstRunModelTest, AModelGoneDuringAnActionLeavesThePermissionsToFinishAlone)
{
    auto model = makeModel();
    permissions->close();
    auto task = model->act(SetupStep::microphone);
    model.reset();
    permissions->open();
    runSync(std::move(task));
    EXPECT_EQ(permissions->microphone, SetupStatus::satisfied);
    EXPECT_TRUE(milestones.empty());
}
