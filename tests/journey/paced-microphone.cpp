// A microphone whose clock is the host's: feeds the FIFO of a pipe source 48 kHz stereo s16 frames at the
// host clock's pace, in turns of 10 ms, and drops a turn the pipe cannot take, as a device's overrun does.
// The pipe is what the device keeps while nobody reads it:
//
//   paced-microphone FIFO PIPE_BYTES
//
// Writes silence until a line "tones" comes on standard input, then the clinician's numbered tones. Prints
// "pacing <host time in ns>" once it writes, "second <n> <ns>" for each second of tones once its first turn
// is written or dropped, "full <ns>" when a turn is dropped after none was, and "dropped <from ns> <to ns>"
// once the pipe takes turns again after it dropped those captured over [from, to). Times are when the
// frames were captured: on the pace, whenever the writer itself ran.

#include "NumberedTones.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int channels = 2;
constexpr int turn = velmora::test::NumberedTones::rate / 100;
// One turn fits in PIPE_BUF, so that a write to the pipe is whole or fails whole.
static_assert(turn * channels * sizeof(int16_t) <= PIPE_BUF);

long long nanosecondsOf(const timespec &time)
{
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

timespec timespecOf(long long nanoseconds)
{
    return { time_t(nanoseconds / 1'000'000'000LL), long(nanoseconds % 1'000'000'000LL) };
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "paced-microphone: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

/// Whether standard input has said "tones" by now; it is read without waiting.
bool toldTones()
{
    static std::string said;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        said.append(buffer, size_t(got));
    return said.find("tones") != std::string::npos;
}

} // namespace

int main(int argc, char **argv)
{
    using velmora::test::NumberedTones;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIFO PIPE_BYTES\n", argv[0]);
        return 2;
    }
    // The pipe source holds the FIFO open for reading and writing, so that this open never waits.
    const int pipe = ::open(argv[1], O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0)
        fail("cannot open the FIFO");
    if (::fcntl(pipe, F_SETPIPE_SZ, std::atoi(argv[2])) < 0)
        fail("cannot size the pipe");
    if (::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK) < 0)
        fail("cannot read standard input without waiting");

    std::vector<int16_t> samples(size_t(turn * channels));
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long start = nanosecondsOf(now);
    std::printf("pacing %lld\n", start);
    std::fflush(stdout);
    long long tonesFrom = -1;
    long long droppedFrom = -1;
    for (long long frame = 0;; frame += turn) {
        const long long capturedAt = start + frame * 1'000'000'000LL / NumberedTones::rate;
        const timespec due = timespecOf(capturedAt + turn * 1'000'000'000LL / NumberedTones::rate);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) { }
        if (tonesFrom < 0 && toldTones())
            tonesFrom = frame;
        for (int i = 0; i < turn; ++i) {
            const int16_t sample
                = tonesFrom < 0 ? int16_t(0) : int16_t(32767.0f * NumberedTones::sample(true, frame - tonesFrom + i));
            for (int c = 0; c < channels; ++c)
                samples[size_t(i * channels + c)] = sample;
        }
        const bool written = ::write(pipe, samples.data(), samples.size() * sizeof(int16_t)) >= 0;
        if (!written && errno != EAGAIN)
            fail("cannot write to the pipe");
        if (!written && droppedFrom < 0) {
            droppedFrom = capturedAt;
            std::printf("full %lld\n", capturedAt);
        }
        if (written && droppedFrom >= 0) {
            std::printf("dropped %lld %lld\n", droppedFrom, capturedAt);
            droppedFrom = -1;
        }
        if (tonesFrom >= 0 && (frame - tonesFrom) % NumberedTones::rate == 0)
            std::printf("second %lld %lld\n", (frame - tonesFrom) / NumberedTones::rate, capturedAt);
        std::fflush(stdout);
    }
}
