#include "ExecutableJourney.h"
#include "NumberedTones.h"

#include "Platform/HostTime.h"

#include "support/PrivateAudioServer.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>

namespace velmora::test {
namespace {

constexpr double mixRate = 16000;

/// The amplitude of one frequency over [from, to) frames of the mix's first channel.
double levelAt(const Sound &mix, double frequency, int64_t from, int64_t to)
{
    from = std::max<int64_t>(0, from);
    to = std::min<int64_t>(mix.info.frames, to);
    if (to <= from)
        return 0;
    double re = 0, im = 0;
    const double step = 2.0 * M_PI * frequency / mixRate;
    for (int64_t i = from; i < to; ++i) {
        const double x = mix.samples[size_t(i) * size_t(mix.info.channels)];
        re += x * std::cos(step * double(i));
        im += x * std::sin(step * double(i));
    }
    return 2.0 * std::hypot(re, im) / double(to - from);
}

/// Where each second of one side begins in the mix, in seconds: found by its pitch, after the second
/// before it; none for a second that is not there.
std::vector<std::optional<double>> onsets(const Sound &mix, bool clinician, int seconds, const std::set<int> &skipped)
{
    const int64_t window = int64_t(0.010 * mixRate);
    const int64_t tone = int64_t(0.5 * mixRate);
    // Short enough that a side whose device runs a little fast or slow, and so lands a little higher or
    // lower in pitch, still reads as its own second; long enough to tell it from its neighbours.
    const int64_t steadyWindow = int64_t(0.1 * mixRate);
    std::vector<std::optional<double>> found(static_cast<size_t>(seconds));
    int64_t from = 0;
    for (int n = 0; n < seconds; ++n) {
        if (skipped.count(n))
            continue;
        const double frequency = NumberedTones::frequency(clinician, n);
        for (int64_t at = from; at + tone + window < mix.info.frames; at += int64_t(0.002 * mixRate)) {
            if (levelAt(mix, frequency, at, at + window) < 0.08)
                continue;
            // The second's own pitch, and none of its neighbours', fills what follows.
            const double steady = levelAt(mix, frequency, at + window, at + window + steadyWindow);
            bool itself = steady > 0.1;
            for (int other = std::max(0, n - 2); itself && other <= n + 2; ++other)
                itself = other == n
                    || levelAt(mix, NumberedTones::frequency(clinician, other), at + window, at + window + steadyWindow)
                        < steady / 2;
            if (!itself)
                continue;
            // Where the tone reaches half its level, a millisecond at a time.
            int64_t onset = at - window;
            while (onset < at && levelAt(mix, frequency, onset, onset + window) < steady / 2)
                onset += int64_t(0.001 * mixRate);
            found[size_t(n)] = double(onset + window / 2) / mixRate;
            from = onset + int64_t(0.8 * mixRate);
            break;
        }
    }
    return found;
}

/// The application's executable recording visits whose two sides play numbered tones, while the test
/// stops it, the audio server or both, loads the machine or leaves the output idle; every second of each
/// side is then read back from the delivered mix.
class CaptureStallJourneyTest : public ExecutableJourneyTest
{
protected:
    void SetUp() override
    {
        ExecutableJourneyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        signInBefore();
    }
    void TearDown() override
    {
        // A stopped process takes no signal but the one that kills it.
        for (const qint64 pid : { app ? app->process().processId() : 0, audio.processId() })
            if (pid > 0)
                ::kill(pid_t(pid), SIGCONT);
        for (auto &busy : load)
            busy->kill();
        load.clear();
        tones.reset();
        if (microphone) {
            microphone->kill();
            microphone->waitForFinished(5000);
        }
        ExecutableJourneyTest::TearDown();
    }

    /// With no tray, the application opens its window at launch, once it has taken its shortcut.
    void launch() { launch(PrivateAudioServer::Layout {}); }
    void launch(PrivateAudioServer::Layout layout)
    {
        ASSERT_TRUE(audio.start(layout));
        if (layout.pipeMicrophone) {
            ASSERT_NO_FATAL_FAILURE(startMicrophone());
        }
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(audio.address()));
        app = std::make_unique<Child>(
            QStringLiteral(VELMORA_JOURNEY_APP), QStringList {}, environment, QProcess::MergedChannels);
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return !windows(QStringLiteral("VelmoraCapture"), QStringLiteral("--class")).isEmpty();
            },
            60s))
            << output.toStdString();
    }

    /// What the executable has said so far.
    const QByteArray &said()
    {
        app->process().waitForReadyRead(20);
        output += app->process().readAll();
        return output;
    }
    pid_t appProcess() const { return pid_t(app->process().processId()); }
    pid_t audioProcess() const { return pid_t(audio.processId()); }

    /// Starts a visit with the shortcut; once it records, both sides play for so many seconds.
    void startVisit(int seconds)
    {
        visitOutput = output.size();
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(waitUntil(
            [&] {
                said();
                return capturing().has_value();
            },
            20s))
            << output.toStdString();
        pause(1s);
        playTones(seconds);
        ASSERT_TRUE(waitUntil(
            [&] {
                readTones();
                return playingAt != 0;
            },
            30s));
        if (raisedPlayers) {
            ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(tones->processId()), -11), 0) << std::strerror(errno);
        }
    }

    /// Both sides begin playing their numbered seconds; wake: the player resumes the suspended speakers.
    void playTones(int seconds, bool wake = false)
    {
        playingAt = 0;
        played = {};
        split = {};
        tones = std::make_unique<QProcess>();
        tones->setProcessEnvironment(environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment);
        QStringList arguments { QString::number(seconds), QStringLiteral("mic-feed"), QStringLiteral("speakers") };
        if (wake)
            arguments << QStringLiteral("wake");
        tones->start(QStringLiteral(VELMORA_NUMBERED_TONES), arguments);
    }

    /// The pipe microphone's writer, writing silence at its pace until it is told to write tones.
    void startMicrophone()
    {
        microphone = std::make_unique<QProcess>();
        microphone->start(
            QStringLiteral(VELMORA_PACED_MICROPHONE), { audio.microphoneFifo(), QString::number(keptBytes) });
        ASSERT_TRUE(microphone->waitForStarted(10000));
        // A device keeps its pace whatever else the machine runs.
        ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(microphone->processId()), -11), 0) << std::strerror(errno);
        ASSERT_TRUE(waitUntil(
            [&] {
                readMicrophone();
                return pacingAt != 0;
            },
            10s))
            << microphone->readAllStandardError().toStdString();
    }

    /// Takes what the microphone's writer said: when its tones began, when each second was captured, and
    /// what it dropped.
    void readMicrophone()
    {
        if (!microphone)
            return;
        microphone->waitForReadyRead(20);
        while (microphone->canReadLine()) {
            const QList<QByteArray> words = microphone->readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "pacing")
                pacingAt = words[1].toULongLong();
            else if (words.size() == 2 && words[0] == "full")
                fullAt = words[1].toULongLong();
            else if (words.size() == 3 && words[0] == "second")
                captured[words[1].toInt()] = words[2].toULongLong();
            else if (words.size() == 3 && words[0] == "dropped")
                dropped.emplace_back(words[1].toULongLong(), words[2].toULongLong());
        }
    }

    /// Takes what the players said: when they began, and when each second of each side plays.
    void readTones()
    {
        if (!tones)
            return;
        tones->waitForReadyRead(20);
        while (tones->canReadLine()) {
            const QList<QByteArray> words = tones->readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "playing")
                playingAt = words[1].toULongLong();
            else if (words.size() == 4 && words[0] == "second")
                played[words[1] == "0" ? 0 : 1][words[2].toInt()] = words[3].toULongLong();
            else if (words.size() == 3 && words[0] == "split")
                split[words[1] == "0" ? 0 : 1].insert(words[2].toInt());
        }
    }

    /// Ends the visit with the shortcut (or takes the press made already), waits for its delivery and
    /// reads the delivered mix.
    std::optional<Sound> endVisit(bool pressed = false)
    {
        if (!pressed)
            stopAt = HostTime::now();
        EXPECT_TRUE(pressed || pressShortcut());
        ++visits;
        EXPECT_TRUE(waitUntil(
            [&] {
                said();
                return emulator.requestCount(QStringLiteral("recordings/from-storage")) == visits;
            },
            120s))
            << output.toStdString();
        readTones();
        tones.reset();
        QDir storage(emulator.storageDirectory());
        const QStringList stored = storage.entryList(QDir::Files, QDir::Time);
        if (stored.size() != visits)
            return std::nullopt;
        return Sound::read(storage.filePath(stored.front()));
    }

    /// Freezes processes as a signal does, for so long.
    static void freeze(const std::vector<pid_t> &pids, std::chrono::milliseconds duration)
    {
        for (const pid_t pid : pids)
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        QThread::msleep(ulong(duration.count()));
        for (const pid_t pid : pids)
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
    }
    /// Lets time pass, reading what the executable says meanwhile so that its output never fills up.
    void pause(std::chrono::milliseconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            if (app)
                said();
            QThread::msleep(20);
        }
    }

    /// When each of a side's first seconds was played, in seconds from the visit's first: a line through
    /// the player's own estimates, which a busy machine makes noisy. Its slope is the side's output clock
    /// against the host's; it breaks where the server stood still and the player's seconds moved on, and
    /// around a second that was split.
    std::vector<double> playedTimes(int side, int count)
    {
        std::vector<double> times(static_cast<size_t>(count));
        std::vector<int> segment(static_cast<size_t>(count));
        for (int n = 0; n < count; ++n) {
            times[size_t(n)] = HostTime::seconds(played[size_t(side)][n] - played[0][0]);
            if (n == 0)
                continue;
            const bool apart = std::abs(times[size_t(n)] - times[size_t(n - 1)] - 1) > 0.1
                || split[size_t(side)].count(n) || split[size_t(side)].count(n - 1);
            segment[size_t(n)] = segment[size_t(n - 1)] + (apart ? 1 : 0);
        }
        // Each segment's mean second and time, then one slope for all. A segment's first estimate rests on
        // the fewest answers (those since the stream began or went on playing), and goes unweighed.
        const auto weighed = [&](int n) { return n > 0 && segment[size_t(n)] == segment[size_t(n - 1)]; };
        std::map<int, std::pair<double, double>> means;
        std::map<int, int> sizes;
        for (int n = 0; n < count; ++n) {
            if (!weighed(n) && std::count(segment.begin(), segment.end(), segment[size_t(n)]) > 1)
                continue;
            means[segment[size_t(n)]].first += n;
            means[segment[size_t(n)]].second += times[size_t(n)];
            ++sizes[segment[size_t(n)]];
        }
        for (auto &[id, mean] : means) {
            mean.first /= sizes[id];
            mean.second /= sizes[id];
        }
        double covariance = 0, variance = 0;
        for (int n = 0; n < count; ++n) {
            if (!weighed(n))
                continue;
            const auto &[meanSecond, meanTime] = means[segment[size_t(n)]];
            covariance += (n - meanSecond) * (times[size_t(n)] - meanTime);
            variance += (n - meanSecond) * (n - meanSecond);
        }
        const double slope = variance > 0 ? covariance / variance : 1.0;
        for (int n = 0; n < count; ++n) {
            const auto &[meanSecond, meanTime] = means[segment[size_t(n)]];
            times[size_t(n)] = meanTime + slope * (n - meanSecond);
        }
        return times;
    }

    /// Every second of both sides that was played a second before the stop (or before until) is in the mix
    /// once, at the place the time it was played gives it, both sides alike, and most of them are judged;
    /// and nothing was said to be missing, unless lossTold: then that it was.
    void expectEverySecondInPlace(const Sound &mix, uint64_t until = 0, bool lossTold = false)
    {
        until = until ? until : stopAt;
        int heard = 0;
        while (played[0].count(heard) && played[1].count(heard)
            && std::max(played[0][heard], played[1][heard]) + 1'000'000'000 <= until)
            ++heard;
        ASSERT_GT(heard, 2);
        // A second the server split has no one place; it is neither looked for nor judged.
        const auto clinician = onsets(mix, true, heard, split[0]);
        const auto patient = onsets(mix, false, heard, split[1]);
        // A second's place in the mix less when it was played, from when the visit's first second was.
        const std::vector<double> when[2] = { playedTimes(0, heard), playedTimes(1, heard) };
        const auto offset
            = [&](int side, const std::optional<double> &onset, int n) { return *onset - when[side][size_t(n)]; };
        std::string missing;
        double least[3] = { 1e9, 1e9, 1e9 }, most[3] = { -1e9, -1e9, -1e9 };
        int judged = 0;
        for (int n = 0; n < heard; ++n) {
            const auto &c = clinician[size_t(n)];
            const auto &p = patient[size_t(n)];
            if (split[0].count(n) || split[1].count(n))
                continue;
            ++judged;
            if (!c || !p)
                missing += std::to_string(n) + (c ? "P " : p ? "C " : "CP ");
            const double offsets[3]
                = { c ? offset(0, c, n) : 0, p ? offset(1, p, n) : 0, c && p ? offset(0, c, n) - offset(1, p, n) : 0 };
            for (int k = 0; k < 3; ++k) {
                if ((k == 0 && !c) || (k == 1 && !p) || (k == 2 && !(c && p)))
                    continue;
                least[k] = std::min(least[k], offsets[k]);
                most[k] = std::max(most[k], offsets[k]);
            }
        }
        // Each second's place in the mix less when it was played, in milliseconds: clinician/patient.
        std::string places;
        for (int n = 0; n < heard; ++n) {
            const auto &c = clinician[size_t(n)];
            const auto &p = patient[size_t(n)];
            places += std::to_string(n) + ":" + (c ? std::to_string(std::lround(offset(0, c, n) * 1000)) : "-") + "/"
                + (p ? std::to_string(std::lround(offset(1, p, n) * 1000)) : "-") + " ";
        }
        SCOPED_TRACE(places);
        const QByteArray visitSaid = said().mid(visitOutput);
        EXPECT_TRUE(missing.empty()) << "seconds not in the mix: " << missing << "\n" << visitSaid.toStdString();
        // Split seconds go unjudged: the rest must still be most of them.
        EXPECT_GT(judged, heard / 2) << "seconds judged";
        EXPECT_LE(most[2] - least[2], 0.020) << "the two sides in step";
        EXPECT_LE(std::max(std::abs(most[2]), std::abs(least[2])), 0.020) << "the two sides at one place";
        EXPECT_LE(most[0] - least[0], 0.020) << "the clinician's seconds where they were played";
        EXPECT_LE(most[1] - least[1], 0.020) << "the patient's seconds where they were played";
        EXPECT_EQ(visitSaid.contains("missing from this recording"), lossTold) << visitSaid.toStdString();
        EXPECT_FALSE(visitSaid.contains("writing to disk")) << visitSaid.toStdString();
    }

    /// Every second the microphone captured before the stop lands in the mix where it was captured, against
    /// the others: those before the server stood still, those it kept through the stall and those after it.
    /// Where it dropped what it could not keep there is silence, told as missing with its length.
    void expectMicrophoneInPlace(const Sound &mix, uint64_t frozenAt)
    {
        ASSERT_EQ(dropped.size(), 1u) << "the microphone overran once, while the server stood still";
        const auto [lostFrom, lostTo] = dropped.front();
        const double kept = HostTime::seconds(lostFrom - frozenAt);
        const double lost = HostTime::seconds(lostTo - lostFrom);
        int heard = 0;
        while (captured.count(heard) && captured[heard] + 1'000'000'000 <= stopAt)
            ++heard;
        // A second whose onset was dropped has no place; one whose tone lies in what was kept must land in
        // its place like the rest.
        std::set<int> skipped, keptSeconds;
        const uint64_t onset = 150'000'000;
        for (int n = 0; n < heard; ++n) {
            if (captured[n] < lostTo && captured[n] + onset > lostFrom)
                skipped.insert(n);
            else if (captured[n] >= frozenAt && captured[n] < lostFrom)
                keptSeconds.insert(n);
        }
        ASSERT_FALSE(keptSeconds.empty()) << "a second's onset in what the microphone kept (" << kept << " s)";
        const auto found = onsets(mix, true, heard, skipped);
        const auto offset = [&](int n) { return *found[size_t(n)] - HostTime::seconds(captured[n] - captured[0]); };
        std::string places, missing;
        double least = 1e9, most = -1e9;
        std::vector<double> before;
        for (int n = 0; n < heard; ++n) {
            if (skipped.count(n))
                continue;
            if (!found[size_t(n)]) {
                missing += std::to_string(n) + " ";
                continue;
            }
            least = std::min(least, offset(n));
            most = std::max(most, offset(n));
            if (captured[n] < frozenAt)
                before.push_back(offset(n));
            places += std::to_string(n) + (keptSeconds.count(n) ? "(kept)" : "") + ":"
                + std::to_string(std::lround(offset(n) * 1000)) + " ";
        }
        ASSERT_FALSE(before.empty());
        // Sound in the mix where the microphone lost its audio, the stretch's edges aside.
        std::nth_element(before.begin(), before.begin() + long(before.size() / 2), before.end());
        const double place = before[before.size() / 2];
        const auto mixFrame = [&](uint64_t at, double margin) {
            return int64_t((place + HostTime::seconds(at - captured[0]) + margin) * mixRate);
        };
        const int64_t window = int64_t(0.010 * mixRate);
        int64_t sounding = 0;
        for (int64_t at = mixFrame(lostFrom, 0.02); at + window <= mixFrame(lostTo, -0.02); at += window) {
            double energy = 0;
            for (int64_t i = at; i < std::min<int64_t>(at + window, mix.info.frames); ++i)
                energy += std::pow(mix.samples[size_t(i) * size_t(mix.info.channels)], 2);
            sounding += std::sqrt(energy / double(window)) > 0.02 ? window : 0;
        }
        SCOPED_TRACE("each second's place in the mix less when it was captured, in ms: " + places);
        SCOPED_TRACE("kept " + std::to_string(kept) + " s from the stall, then lost " + std::to_string(lost) + " s");
        const QByteArray visitSaid = said().mid(visitOutput);
        EXPECT_TRUE(missing.empty()) << "seconds not in the mix: " << missing << "\n" << visitSaid.toStdString();
        EXPECT_LE(most - least, 0.020) << "the microphone's seconds where they were captured";
        EXPECT_EQ(double(sounding) / mixRate, 0.0) << "seconds of sound where the microphone lost its audio";
        const long told = std::lround(lost);
        EXPECT_TRUE(visitSaid.contains(
            QStringLiteral("About %1 second%2 of your own audio").arg(told).arg(told == 1 ? "" : "s").toUtf8()))
            << "the loss told with its length\n"
            << visitSaid.toStdString();
        EXPECT_FALSE(visitSaid.contains("of the patient side")) << visitSaid.toStdString();
        EXPECT_FALSE(visitSaid.contains("writing to disk")) << visitSaid.toStdString();
    }

    PrivateAudioServer audio;
    QByteArray output;
    qsizetype visitOutput = 0;
    std::unique_ptr<QProcess> tones;
    std::vector<std::unique_ptr<QProcess>> load;
    uint64_t playingAt = 0;
    /// Each side's seconds by number: the host time each was played.
    std::array<std::map<int, uint64_t>, 2> played;
    /// Each side's seconds that the server split, standing still while they played, or that ran dry.
    std::array<std::set<int>, 2> split;
    uint64_t stopAt = 0;
    int visits = 0;
    bool raisedPlayers = false;

    /// What the pipe microphone keeps while the server reads nothing: 1.28 s of its 10 ms turns (two to a
    /// page of the pipe), so that the whole tone of a second lies in what it keeps through a stall.
    static constexpr int keptBytes = 256 * 1024;
    std::unique_ptr<QProcess> microphone;
    uint64_t pacingAt = 0;
    uint64_t fullAt = 0;
    /// The microphone's seconds by number: the host time each was captured.
    std::map<int, uint64_t> captured;
    /// The stretches the microphone could not keep, in host time.
    std::vector<std::pair<uint64_t, uint64_t>> dropped;
};

TEST_F(CaptureStallJourneyTest, TheApplicationStandingStillKeepsEverySecondOfBothSidesOnceAndInPlace)
{
    launch();
    startVisit(45);
    for (const auto stall : { 1500ms, 5000ms, 15000ms }) {
        pause(3s);
        freeze({ appProcess() }, stall);
    }
    pause(3s);
    const std::optional<Sound> mix = endVisit();
    ASSERT_TRUE(mix);
    expectEverySecondInPlace(*mix);
}

TEST_F(CaptureStallJourneyTest, TheSoundServerStandingStillKeepsBothSidesInStep)
{
    launch();
    startVisit(45);
    for (const auto stall : { 2000ms, 15000ms }) {
        pause(3s);
        freeze({ audioProcess() }, stall);
    }
    pause(3s);
    const std::optional<Sound> mix = endVisit();
    ASSERT_TRUE(mix);
    expectEverySecondInPlace(*mix);

    // The application and the server standing still together.
    startVisit(30);
    pause(3s);
    freeze({ audioProcess(), appProcess() }, 8s);
    pause(3s);
    const std::optional<Sound> together = endVisit();
    ASSERT_TRUE(together);
    expectEverySecondInPlace(*together);
}

TEST_F(CaptureStallJourneyTest, AStopWhileTheApplicationStandsStillOrCatchesUpKeepsTheTail)
{
    launch();
    // Pressed in the middle of an eight-second stall: the stop takes effect once the application goes on.
    startVisit(30);
    pause(3s);
    ASSERT_EQ(::kill(appProcess(), SIGSTOP), 0);
    pause(4s);
    ASSERT_TRUE(pressShortcut());
    pause(4s);
    stopAt = HostTime::now();
    ASSERT_EQ(::kill(appProcess(), SIGCONT), 0);
    const std::optional<Sound> during = endVisit(true);
    ASSERT_TRUE(during);
    expectEverySecondInPlace(*during);

    // Pressed a moment after such a stall, while the backlog is still being handed on.
    startVisit(30);
    pause(3s);
    freeze({ appProcess() }, 8s);
    pause(1500ms);
    const std::optional<Sound> after = endVisit();
    ASSERT_TRUE(after);
    expectEverySecondInPlace(*after);
}

TEST_F(CaptureStallJourneyTest, ManyShortStallsForAMinuteMoveNothing)
{
    launch();
    startVisit(75);
    QRandomGenerator random(46);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        freeze({ appProcess() }, std::chrono::milliseconds(random.bounded(300, 800)));
        pause(std::chrono::milliseconds(random.bounded(1000, 2000)));
    }
    const std::optional<Sound> mix = endVisit();
    ASSERT_TRUE(mix);
    expectEverySecondInPlace(*mix);
}

TEST_F(CaptureStallJourneyTest, SoundStartingOnBothSidesAfterAnIdleOutputLandsAtOnce)
{
    // The speakers stand suspended: their monitor delivers nothing until the player wakes them as the
    // patient's side starts.
    launch({ .idleOutput = true });
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil([&] { return capturing().has_value(); }, 20s));
    pause(3s);
    ASSERT_TRUE(
        run(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks") })
            .contains(QRegularExpression(QStringLiteral("speakers\\s.*SUSPENDED"))));
    visitOutput = output.size();
    playTones(8, true);
    ASSERT_TRUE(tones->waitForFinished(30000));
    pause(1s);
    const std::optional<Sound> mix = endVisit();
    ASSERT_TRUE(mix);
    expectEverySecondInPlace(*mix);
}

TEST_F(CaptureStallJourneyTest, AStopPressedWhileTheSoundServerStandsStillEndsTheVisitAtThePress)
{
    launch();
    startVisit(30);
    pause(5s);
    const uint64_t frozenAt = HostTime::now();
    ASSERT_EQ(::kill(audioProcess(), SIGSTOP), 0);
    pause(2s);
    stopAt = HostTime::now();
    ASSERT_TRUE(pressShortcut());
    // The stop takes effect at the press: the visit is stopping, whatever the server does meanwhile.
    EXPECT_TRUE(waitUntil(
        [&] {
            said();
            return !capturing().has_value();
        },
        20s))
        << output.toStdString();
    ASSERT_EQ(::kill(audioProcess(), SIGCONT), 0);
    const std::optional<Sound> mix = endVisit(true);
    ASSERT_TRUE(mix);
    // What was played before the server stood still is there; the time it stood still before the press is
    // told missing on both sides.
    expectEverySecondInPlace(*mix, frozenAt, true);
    // And the visit ends at the press: the mix's end, on the host clock, through the first second's place.
    const auto first = onsets(*mix, true, 1, {});
    ASSERT_TRUE(first[0]);
    const double end
        = HostTime::seconds(played[0][0]) + double(mix->info.frames) / mixRate - *first[0] - HostTime::seconds(stopAt);
    EXPECT_NEAR(end, 0.0, 0.25) << "where the visit ends, from the press";
}

TEST_F(CaptureStallJourneyTest, WhatAnOverrunningMicrophoneKeptWhileTheSoundServerStoodStillLandsBeforeItsSilence)
{
    // A microphone on the host's clock, which keeps what its pipe holds while the server reads nothing and
    // drops the rest; the patient side stays silent.
    launch({ .pipeMicrophone = true });
    visitOutput = output.size();
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitUntil(
        [&] {
            said();
            return capturing().has_value();
        },
        20s))
        << output.toStdString();
    microphone->write("tones\n");
    ASSERT_TRUE(waitUntil(
        [&] {
            readMicrophone();
            said();
            return captured.count(4);
        },
        30s));
    // Halfway through a second, so that what the microphone keeps holds the next second's whole tone.
    const uint64_t freezeAt = captured[4] + 500'000'000;
    while (HostTime::now() < freezeAt)
        QThread::usleep(1000);
    const uint64_t frozenAt = HostTime::now();
    ASSERT_EQ(::kill(audioProcess(), SIGSTOP), 0);
    // The pipe fills and the microphone overruns; then the server goes on, four and a half seconds on.
    const bool overran = waitUntil(
        [&] {
            readMicrophone();
            return fullAt != 0;
        },
        10s);
    while (HostTime::now() < frozenAt + 4'500'000'000ULL)
        pause(20ms);
    ASSERT_EQ(::kill(audioProcess(), SIGCONT), 0);
    ASSERT_TRUE(overran);
    ASSERT_TRUE(waitUntil(
        [&] {
            readMicrophone();
            said();
            return !dropped.empty();
        },
        10s));
    // Three whole seconds after the loss.
    const int last = int(HostTime::seconds(dropped.front().second - captured[0])) + 4;
    ASSERT_TRUE(waitUntil(
        [&] {
            readMicrophone();
            said();
            return captured.count(last);
        },
        20s));
    const std::optional<Sound> mix = endVisit();
    ASSERT_TRUE(mix);
    readMicrophone();
    expectMicrophoneInPlace(*mix, frozenAt);
}

TEST_F(CaptureStallJourneyTest, AFiveMinuteVisitOnABusyMachineKeepsBothSidesInPlaceAndLeavesNothingOut)
{
    launch();
    // A desktop's sound server runs at a raised priority: the busy processes compete with the application
    // alone, and the players that are the yardstick keep their pace.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(audioProcess()), -11), 0) << std::strerror(errno);
    raisedPlayers = true;
    // Twice as many busy processes as the machine has cores.
    for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
        load.push_back(std::make_unique<QProcess>());
        load.back()->start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
    }
    startVisit(320);
    pause(300s);
    const std::optional<Sound> mix = endVisit();
    for (auto &busy : load)
        busy->kill();
    load.clear();
    ASSERT_TRUE(mix);
    expectEverySecondInPlace(*mix);
    // Nothing that either device captured was cut.
    EXPECT_FALSE(said().mid(visitOutput).contains("left out")) << said().mid(visitOutput).toStdString();
}

} // namespace
} // namespace velmora::test
