/*
 * Runs simulated capture timelines and checks the stamped output against what the simulated
 * devices actually captured. Each case sets stalls, idle spells, server absences, latency changes
 * or device speeds on a SimulatedCapture, runs it, and hands the result to expectSound for the
 * invariants every sequence must keep. It then compares silence and reported loss with the case's
 * expected figures. Long runs, clock changes and 3000 generated worlds reuse the same checks.
 */
#include "SimulatedCapture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using velmora::test::SimulatedCapture;

namespace {

constexpr uint64_t ms = SimulatedCapture::ms;
constexpr double rate = SimulatedCapture::rate;

// Converts seconds to the nanosecond host times the simulation's stall and idle windows take,
// rounded to the nearest tick: at(4.2) is 4,200,000,000.
uint64_t at(double seconds)
{
    return uint64_t(std::llround(seconds * 1e9));
}

// One named scenario with the silence and reported loss it should yield; a case whose gaps cannot
// be placed sets placed to false, which turns off the placement checks.
struct Case
{
    std::string name;
    SimulatedCapture world;
    double silence; ///< seconds of silence expected in the file
    double told; ///< seconds told lost
    /// Where a gap lies can be told from the counts: not when our thread stood still all the while the
    /// server did and its device overran (then the loss is still told whole, and nothing is cut).
    bool placed = true;
};

// Lets gtest print a case by its name alone rather than as raw bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

/// What holds for every sequence: everything the server counted up to the stop is handed on once and in
/// order, nothing is cut but what was counted twice, no audio lands before an answer showed it could have
/// been captured, none captured after the stop is in the file, what the device captured and the file does
/// not hold is told, the stamps rise and the file ends at the stop. And, where the counts can tell it,
/// every frame lands where it was captured (read as the mixer reads it: from the first stamp at the rate
/// the stamps give).
void expectSound(const SimulatedCapture &world, bool judgePlaces = true)
{
    ASSERT_TRUE(world.finished);
    const SimulatedCapture::Placement placed = world.placement();
    EXPECT_TRUE(placed.inOrder);
    // Audio may land up to 20 ms before the answer that showed it, and at most 10 ms of audio from
    // after the stop may appear in the file.
    EXPECT_GE(placed.afterAnswers, -0.020) << "audio placed before an answer showed its count had not reached it";
    EXPECT_LE(placed.afterStop, 0.010) << "audio captured after the stop";
    // Frames cut must match the frames counted twice to within 2 ms worth of frames at the
    // simulation's rate.
    EXPECT_NEAR(double(world.skipped()), double(world.countedTwice), rate * 0.002) << "frames cut";
    if (judgePlaces) {
        // All placements must fall within 20 ms of each other and of 0.
        EXPECT_LT(placed.latest - placed.earliest, 0.020) << placed.earliest << " to " << placed.latest;
        EXPECT_NEAR(placed.earliest, 0.0, 0.020);
        EXPECT_NEAR(placed.latest, 0.0, 0.020);
    }
    // Reported loss may exceed real loss only by idle time the capture could not see, plus 50 ms
    // either way.
    EXPECT_GE(world.toldSeconds(), world.lostSeconds() - 0.05) << "lost, and not told";
    EXPECT_LE(world.toldSeconds(), world.lostSeconds() + world.unseenIdleSeconds() + 0.05) << "told, and not lost";
    EXPECT_TRUE(world.stampsRise());
    EXPECT_NEAR(world.endError(), 0.0, 0.03) << "where the file ends";
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    // Keeps every scenario in one list; placed defaults to true, so only the case that hides a
    // whole overrun passes false.
    const auto add = [&](std::string name, SimulatedCapture world, double silence, double told, bool placed = true) {
        all.push_back({ std::move(name), std::move(world), silence, told, placed });
    };
    SimulatedCapture steady;
    add("a steady output", steady, 0, 0);
    for (const double stall : { 1.5, 5.0, 15.0 }) {
        SimulatedCapture fast;
        fast.threadStalls = { { at(3), at(3 + stall) } };
        // Each stall length gets two cases, one where the queued audio arrives at once and one
        // where it arrives at 1.5 times normal speed.
        add("our thread stood still " + std::to_string(stall) + " s, the backlog at once", fast, 0, 0);
        SimulatedCapture slow = fast;
        slow.backlogSpeed = 1.5;
        // The slow-backlog case moves the stop to 6 + 3 × stall seconds, so a 5 s stall stops at
        // 21 s.
        slow.stop = at(6 + stall * 3);
        add("our thread stood still " + std::to_string(stall) + " s, the backlog slowly", slow, 0, 0);
    }
    SimulatedCapture many;
    many.stop = at(40);
    for (double s = 2; s < 38; s += 1.5)
        many.threadStalls.push_back({ at(s), at(s + 0.3 + std::fmod(s, 0.5)) });
    add("many short stalls of our thread", many, 0, 0);

    // A jitter and lag profile shared below by the pause case run on a loaded machine.
    SimulatedCapture loadedOutput;
    loadedOutput.wakeJitter = 150 * ms;
    loadedOutput.answerJitter = 60 * ms;
    loadedOutput.latencyJitter = 3 * ms;
    loadedOutput.lagChance = 0.001;
    loadedOutput.countLag = 170 * ms;
    SimulatedCapture waking;
    waking.idle = { { at(0), at(4) } };
    add("an idle output's monitor wakes", waking, 3.0, 0);
    SimulatedCapture resting;
    resting.idle = { { at(3), at(5.5) } };
    add("an output rests in the middle", resting, 2.5, 0);
    SimulatedCapture stopsIdle;
    stopsIdle.idle = { { at(8), at(20) } };
    add("an output rests until the stop", stopsIdle, 3.0, 0);
    for (const uint64_t ahead : { 0 * ms, 20 * ms, 40 * ms }) {
        SimulatedCapture chime;
        chime.idle = { { at(0), at(4) }, { at(4.2), at(12) } };
        // With no lead, blockAt stays 0; otherwise a block of that lead is rendered at 4 s, where
        // the first idle spell ends.
        chime.blockAt = ahead ? at(4) : 0;
        chime.block = ahead;
        chime.stop = at(14);
        add("an idle output's first sound is a short chime, rendered " + std::to_string(ahead / ms) + " ms ahead",
            chime, 10.8, 0);
    }
    for (const bool loaded : { false, true }) {
        SimulatedCapture pause = loaded ? loadedOutput : SimulatedCapture {};
        pause.idle = { { at(4), at(4.2) } };
        pause.blockAt = at(4.2);
        pause.block = 20 * ms;
        add(std::string("an output pauses for 0.2 s and goes on a block ahead")
                + (loaded ? " on a loaded machine" : ""),
            pause, 0.2, 0);
    }
    SimulatedCapture aheadOfItself;
    aheadOfItself.latency = -340 * int64_t(ms);
    add("an output with a third of a second of latency of its own", aheadOfItself, 0, 0);

    SimulatedCapture catchesUp;
    catchesUp.serverStalls = { { at(3), at(5) }, { at(7), at(9.5) } };
    add("the server stands still and catches up", catchesUp, 0, 0);
    SimulatedCapture longCatchUp;
    longCatchUp.serverStalls = { { at(3), at(18) } };
    longCatchUp.stop = at(24);
    add("the server stands still 15 s and catches up", longCatchUp, 0, 0);
    SimulatedCapture slowCatchUp;
    slowCatchUp.serverStalls = { { at(3), at(5) } };
    slowCatchUp.catchUpSpeed = 3;
    add("the server stands still and catches up slowly", slowCatchUp, 0, 0);
    for (const auto &[stall, again] : { std::pair { 2.0, 0.02 }, std::pair { 15.0, 0.5 } }) {
        SimulatedCapture twice;
        twice.serverStalls = { { at(3), at(3 + stall) } };
        // The frames repeated are rate × again, for example 0.5 s worth after a 15 s stall, and
        // expectSound checks that exactly these are cut.
        twice.countedTwice = int64_t(rate * again);
        twice.stop = at(10 + stall);
        add("the server stands still " + std::to_string(stall) + " s and counts some again", twice, 0, 0);
    }
    SimulatedCapture both;
    both.serverStalls = { { at(3), at(11) } };
    both.threadStalls = { { at(3), at(11) } };
    both.stop = at(15);
    add("the server and our thread stand still together", both, 0, 0);

    SimulatedCapture microphone;
    microphone.monitor = false;
    microphone.latency = 2 * int64_t(ms);
    SimulatedCapture loadedMicrophone = microphone;
    loadedMicrophone.wakeJitter = 150 * ms;
    loadedMicrophone.answerJitter = 60 * ms;
    loadedMicrophone.latencyJitter = 3 * ms;
    loadedMicrophone.lagChance = 0.001;
    loadedMicrophone.countLag = 170 * ms;
    SimulatedCapture overruns = microphone;
    overruns.serverStalls = { { at(3), at(5) } };
    overruns.serverCatchesUp = false;
    add("the server stands still and its microphone overruns", overruns, 2.0, 2.0);
    SimulatedCapture keeps = overruns;
    keeps.serverStalls = { { at(3), at(8) } };
    keeps.deviceKeeps = 0.3;
    // The server stall of 5 s less the 0.3 s the device keeps leaves 4.7 s lost, both as silence
    // and as reported loss.
    add("the microphone keeps its newest 0.3 s while the server stands still", keeps, 4.7, 4.7);
    keeps.threadStalls = { { at(2), at(10) } };
    // The thread stall from 2 s to 10 s covers the whole server stall, so the counts cannot place
    // the gap and only the totals are checked.
    add("the microphone overruns while our thread stands still all the while", keeps, 4.7, 4.7, false);
    SimulatedCapture resumesFirst = keeps;
    resumesFirst.threadStalls = { { at(4), at(7) } };
    // This thread stall, 4 s to 7 s, lies inside the server's stall from 3 s to 8 s, so placement
    // is judged again.
    add("the microphone overruns while our thread stands still within the server's stall", resumesFirst, 4.7, 4.7);

    SimulatedCapture overflow;
    overflow.threadStalls = { { at(3), at(33) } };
    overflow.stop = at(40);
    add("our thread stood still longer than the server queues", overflow, 5.75, 5.75);
    SimulatedCapture frozen = overflow;
    frozen.serverStalls = { { at(3), at(33) } };
    frozen.catchUpSpeed = 4000;
    add("our thread and the server stood still together longer than it queues", frozen, 4.26, 4.26);
    SimulatedCapture frozenMicrophone = frozen;
    frozenMicrophone.monitor = false;
    frozenMicrophone.latency = 2 * int64_t(ms);
    add("our thread and the server stood still longer than it queues, recording a microphone", frozenMicrophone, 4.26,
        4.26);

    SimulatedCapture gone;
    gone.serverAway = { { at(4), at(6) } };
    add("the server goes away and comes back", gone, 2.27, 2.27);
    SimulatedCapture goneInStall = gone;
    goneInStall.threadStalls = { { at(3), at(12) } };
    goneInStall.stop = at(16);
    add("the server goes away and comes back while our thread stands still", goneInStall, 9.27, 9.27);

    SimulatedCapture suspended = microphone;
    suspended.suspended = { { at(3), at(5) } };
    // A suspension leaves 2 s of silence but no reported loss, unlike the overrun cases.
    add("the microphone is suspended for a while", suspended, 2.0, 0);

    SimulatedCapture stopInStall;
    stopInStall.threadStalls = { { at(3), at(11) } };
    stopInStall.stop = at(7);
    // The stop at 7 s falls inside the stall from 3 s to 11 s, and nothing is expected lost.
    add("the stop comes while our thread stands still", stopInStall, 0, 0);
    SimulatedCapture stopAfterStall;
    stopAfterStall.threadStalls = { { at(3), at(11) } };
    stopAfterStall.backlogSpeed = 2;
    stopAfterStall.stop = at(12.5);
    add("the stop comes while a backlog still arrives", stopAfterStall, 0, 0);
    SimulatedCapture stopInServerStall;
    stopInServerStall.serverStalls = { { at(8), at(30) } };
    add("the stop comes while the server stands still", stopInServerStall, 3.0, 3.0);
    SimulatedCapture stopInOverrun = loadedMicrophone;
    stopInOverrun.serverStalls = { { at(8), at(12.9) } };
    stopInOverrun.serverCatchesUp = false;
    add("the stop comes while the server stands still and its microphone overruns", stopInOverrun, 3.0, 3.0);
    SimulatedCapture wakesAtStop;
    wakesAtStop.idle = { { at(8), at(11.2) } };
    add("an idle output wakes at the stop", wakesAtStop, 3.0, 0);

    SimulatedCapture outliers;
    outliers.outlierEvery = 37;
    add("one answer now and then reports its latency 25 ms high", outliers, 0, 0);
    SimulatedCapture stepped;
    stepped.latencyStepAt = at(5);
    stepped.latencyStep = 25 * int64_t(ms);
    add("the latency steps up 25 ms and stays", stepped, 0, 0);
    SimulatedCapture nearer;
    nearer.latency = -30 * int64_t(ms);
    nearer.renderAheadAt = at(5);
    nearer.renderAhead = 25 * int64_t(ms);
    add("an output renders nearer to when it plays, its count and latency moving by 25 ms", nearer, 0, 0);
    SimulatedCapture settling;
    settling.latency = -150 * int64_t(ms);
    settling.renderAheadAt = at(2);
    settling.renderAhead = 100 * int64_t(ms);
    settling.renderAheadFor = at(20);
    settling.stop = at(20);
    // The render lead grows by 100 ms between 2 s and the stop at 20 s, which is the 5 ms a second
    // named in the case.
    add("a fresh output's monitor comes to render nearer to when it plays, 5 ms a second up to the stop", settling, 0,
        0);
    SimulatedCapture block;
    block.latency = -20 * int64_t(ms);
    block.blockAt = at(0.2);
    block.block = 1500 * ms;
    add("a fresh output renders a block of 1.5 s at once just after the stream opens", block, 0, 0);
    SimulatedCapture loaded;
    loaded.stop = at(60);
    loaded.wakeJitter = 150 * ms;
    loaded.answerJitter = 60 * ms;
    loaded.latencyJitter = 3 * ms;
    loaded.lagChance = 0.001;
    loaded.countLag = 170 * ms;
    loaded.outlierEvery = 23;
    loaded.threadStalls = { { at(10), at(10.7) }, { at(30), at(31.5) } };
    add("a loaded machine", loaded, 0, 0);
    for (const double speed : { 0.998, 1.002 }) {
        SimulatedCapture drifting;
        drifting.deviceSpeed = speed;
        drifting.stop = at(60);
        drifting.threadStalls = { { at(20), at(35) } };
        // The two drift cases run the device clock 0.2 % slow and 0.2 % fast, each with a 15 s
        // stall of our thread.
        add(std::string("a device 0.2 % ") + (speed < 1 ? "slow" : "fast") + " and a 15 s stall of ours", drifting, 0,
            0);
    }
    return all;
}

class CaptureTimelineTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(CaptureTimelineTest, EverySecondCapturedLandsOnceAtItsPlaceAndEveryLossIsTold)
{
    // The parameter is const, so the world is copied before run fills in its results.
    SimulatedCapture world = GetParam().world;
    world.run();
    expectSound(world, GetParam().placed);
    // Silence must match to within 30 ms and reported loss to within 50 ms.
    EXPECT_NEAR(world.silenceSeconds(), GetParam().silence, 0.03);
    EXPECT_NEAR(world.toldSeconds(), GetParam().told, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CaptureTimelineTest, ::testing::ValuesIn(cases()), [](const ::testing::TestParamInfo<Case> &info) {
        // Keeps only letters and digits, since gtest accepts only such characters in parameter
        // names; "a steady output" becomes "asteadyoutput".
        std::string name;
        for (const char c : info.param.name)
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

TEST(CaptureTimelineLongTest, ThirtyMinutesOfJitteredAnswersKeepTheStampsOnTheDevicesClock)
{
    SimulatedCapture world;
    // A device 0.02 % fast over 30 minutes, with jittered answers and every 50th answer an
    // outlier, must still put its last second within 5 ms.
    world.deviceSpeed = 1.0002;
    world.stop = at(1800);
    world.wakeJitter = 40 * ms;
    world.answerJitter = 20 * ms;
    world.latencyJitter = 3 * ms;
    world.lagChance = 0.002;
    world.countLag = 80 * ms;
    world.outlierEvery = 50;
    world.run();
    expectSound(world);
    EXPECT_NEAR(world.placement().last, 0.0, 0.005) << "where the last second lands";
}

TEST(CaptureTimelineLongTest, AnOutputThatSkipsABlockJustShortOfABreakLeavesTheDevicesClockAsItIs)
{
    // Nothing goes in for the block, so what follows lands that much early; the slope must not take it up
    // as well, or a short visit's last seconds land further off still.
    for (const bool early : { true, false }) {
        SimulatedCapture world;
        world.latency = -20 * int64_t(ms);
        // A 9 ms idle spell at 2.5 s or at 8 s; the last second must land about 9 ms early, within
        // 2 ms, because only that skipped block, not a changed slope, moves it.
        world.idle = { { at(early ? 2.5 : 8), at(early ? 2.5 : 8) + 9 * ms } };
        world.stop = at(12);
        world.run();
        SCOPED_TRACE(early);
        expectSound(world);
        EXPECT_NEAR(world.placement().last, -0.009, 0.002) << "where the last second lands";
    }
}

TEST(CaptureTimelineGeneratedTest, AnySequenceOfStallsIdleSpellsAndLossesKeepsEverySecondInPlace)
{
    // Each run index seeds its own world, and describe() labels any failure with the scenario that
    // caused it.
    for (unsigned run = 0; run < 3000; ++run) {
        SimulatedCapture world = SimulatedCapture::generated(run);
        world.run();
        SCOPED_TRACE(world.describe());
        // Placements are judged only where the generated gaps can be placed.
        expectSound(world, !world.gapUnplaceable());
    }
}

TEST(CaptureTimelineLongTest, ADeviceWhoseClockChangesIsFollowedFromWhereItChanged)
{
    // The mixer reads each side at one rate, from its first stamp to its last (so that the middle of such a
    // visit lands off by what the two clocks part by, halved): the last second lands where it was captured
    // only when the stamps followed the device's clock as it was when each was captured.
    for (const auto &[before, after] :
        { std::pair { 1.0, 1.001 }, std::pair { 1.0, 1.0003 }, std::pair { 1.0003, 1.0 } }) {
        SimulatedCapture world;
        world.monitor = false;
        world.latency = 2 * int64_t(ms);
        world.deviceSpeed = before;
        // The speed changes at 121 s and the stop comes at 241 s, giving 120 s on each clock; no
        // loss is expected, and the end and last second must both be within 10 ms.
        world.speedChangeAt = at(121);
        world.speedAfter = after;
        world.stop = at(241);
        world.run();
        SCOPED_TRACE(std::to_string(before) + " to " + std::to_string(after));
        ASSERT_TRUE(world.finished);
        EXPECT_TRUE(world.stampsRise());
        EXPECT_EQ(world.toldSeconds(), 0.0);
        EXPECT_NEAR(world.endError(), 0.0, 0.01) << "where the file ends";
        EXPECT_NEAR(world.placement().last, 0.0, 0.010) << "where the last second lands";
    }
}

} // namespace
