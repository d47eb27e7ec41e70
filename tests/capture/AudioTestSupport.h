#pragma once

#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "support/Services.h"

#include "Platform/PulseRecordStream.h"

#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace velmora::test {

/// Interleaved frames of a sine of the given amplitude on every channel.
inline std::vector<float> sine(
    int64_t frames, uint32_t channels, double frequency, double sampleRate, float amplitude, int64_t firstFrame = 0)
{
    std::vector<float> samples(size_t(frames) * channels);
    for (int64_t f = 0; f < frames; ++f) {
        const float x = amplitude * float(std::sin(2.0 * M_PI * frequency * double(firstFrame + f) / sampleRate));
        for (uint32_t c = 0; c < channels; ++c)
            samples[size_t(f) * channels + c] = x;
    }
    return samples;
}

/// A WAV file read back whole, as float samples.
struct WavContents
{
    SF_INFO info {};
    std::vector<float> samples;

    int64_t frames() const { return info.frames; }
    double seconds() const { return double(info.frames) / info.samplerate; }
    float at(int64_t frame, int channel) const { return samples[size_t(frame) * info.channels + channel]; }

    /// RMS of one channel over [from, to) seconds.
    double rms(int channel, double from, double to) const
    {
        const int64_t a = int64_t(from * info.samplerate),
                      b = std::min<int64_t>(frames(), int64_t(to * info.samplerate));
        double sum = 0;
        for (int64_t f = a; f < b; ++f)
            sum += double(at(f, channel)) * at(f, channel);
        return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
    }
    /// Frequency of one channel over [from, to) seconds, from the median spacing of its rising zero
    /// crossings (so that a short dropout of the player does not count).
    double frequency(int channel, double from, double to) const
    {
        const int64_t a = int64_t(from * info.samplerate),
                      b = std::min<int64_t>(frames(), int64_t(to * info.samplerate));
        std::vector<double> periods;
        double previous = -1;
        for (int64_t f = a + 1; f < b; ++f) {
            const float x0 = at(f - 1, channel), x1 = at(f, channel);
            if (x0 < 0 && x1 >= 0) {
                const double crossing = double(f - 1) + double(x0 / (x0 - x1));
                if (previous >= 0)
                    periods.push_back(crossing - previous);
                previous = crossing;
            }
        }
        if (periods.empty())
            return 0.0;
        std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
        return info.samplerate / periods[periods.size() / 2];
    }
    /// The first frame whose first channel exceeds threshold; -1 when none does.
    int64_t firstLoudFrame(float threshold = 0.1f) const
    {
        for (int64_t f = 0; f < frames(); ++f)
            if (std::abs(at(f, 0)) > threshold)
                return f;
        return -1;
    }
};

inline std::optional<WavContents> readWav(const QString &path)
{
    WavContents contents;
    SNDFILE *file = sf_open(path.toUtf8().constData(), SFM_READ, &contents.info);
    if (!file)
        return std::nullopt;
    contents.samples.resize(size_t(contents.info.frames) * contents.info.channels);
    const sf_count_t read = sf_readf_float(file, contents.samples.data(), contents.info.frames);
    sf_close(file);
    if (read != contents.info.frames)
        return std::nullopt;
    return contents;
}

/// Every issue reported so far, and those that arrive within wait.
inline std::vector<CaptureIssue> takeIssues(
    const IssueReporter::Stream &stream, std::chrono::milliseconds wait = std::chrono::milliseconds(0))
{
    std::vector<CaptureIssue> issues;
    while (auto issue = stream.tryReceive())
        issues.push_back(*issue);
    if (wait.count() > 0) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (auto issue = stream.receive(std::max(left, std::chrono::milliseconds(1))))
                issues.push_back(*issue);
        }
    }
    return issues;
}

/// Takes issues until enough holds of those taken, however long a busy machine needs to bring them, and
/// then those that arrive within quiet: what should not come has had that long to show.
inline std::vector<CaptureIssue> takeIssuesUntil(const IssueReporter::Stream &stream,
    const std::function<bool(const std::vector<CaptureIssue> &)> &enough, std::chrono::milliseconds quiet,
    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    std::vector<CaptureIssue> issues = takeIssues(stream);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!enough(issues) && std::chrono::steady_clock::now() < deadline)
        if (auto issue = stream.receive(std::chrono::milliseconds(50)))
            issues.push_back(*issue);
    for (CaptureIssue &issue : takeIssues(stream, quiet))
        issues.push_back(std::move(issue));
    return issues;
}

inline std::vector<CaptureIssue> issuesWithCode(const std::vector<CaptureIssue> &issues, CaptureIssue::Code code)
{
    std::vector<CaptureIssue> matching;
    for (const auto &issue : issues)
        if (issue.code == code)
            matching.push_back(issue);
    return matching;
}

/// Plays a mono float sine of amplitude 0.5 into a sink of the test audio server, in real time, until it ends or is
/// destroyed.
class TonePlayer
{
public:
    /// latency: the player's buffer; more rides out a loaded machine, less starts the tone sooner.
    TonePlayer(const QString &sink, double frequency, double seconds, int latencyMilliseconds = 100)
    {
        // From a file rather than a pipe, so that it plays while the test thread sleeps.
        const auto tone = sine(int64_t(48000 * seconds), 1, frequency, 48000, 0.5f);
        m_file.open();
        m_file.write(reinterpret_cast<const char *>(tone.data()), qint64(tone.size() * sizeof(float)));
        m_file.flush();
        m_process.setStandardInputFile(m_file.fileName());
        m_process.start(QStringLiteral("pacat"),
            { QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                QStringLiteral("--latency-msec=%1").arg(latencyMilliseconds), QStringLiteral("--device=") + sink });
        m_process.waitForStarted();
    }
    ~TonePlayer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool waitForEnd(int milliseconds = 30000) { return m_process.waitForFinished(milliseconds); }

private:
    QTemporaryFile m_file;
    QProcess m_process;
};

/// Waits until a source of the test audio server carries sound: a sink that was idle takes a while
/// before its monitor streams what is played into it.
inline bool waitForSound(const QString &source, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    std::atomic<bool> heard { false };
    stream.start(source, [&](const float *samples, uint32_t frames, uint64_t) {
        for (uint32_t i = 0; samples && i < frames && !heard; ++i)
            heard = std::abs(samples[i]) > 0.1f;
        return true;
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!heard && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(20);
    stream.stop();
    return heard;
}

/// Changes to the test audio server that a test undoes when it ends: default devices, sinks it loaded,
/// and the harness's own streams, which the server moves along when a default changes.
class AudioServerGuard
{
public:
    AudioServerGuard()
    {
        const QString info = pactl({ QStringLiteral("info") });
        for (const QString &line : info.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Default Sink: ")))
                m_sink = line.mid(14).trimmed();
            if (line.startsWith(QStringLiteral("Default Source: ")))
                m_source = line.mid(16).trimmed();
        }
        m_sinkInputs = placement(QStringLiteral("sink-inputs"));
        m_sourceOutputs = placement(QStringLiteral("source-outputs"));
    }
    ~AudioServerGuard()
    {
        pactl({ QStringLiteral("set-default-sink"), m_sink });
        pactl({ QStringLiteral("set-default-source"), m_source });
        putBack();
        for (const QString &module : m_modules)
            pactl({ QStringLiteral("unload-module"), module });
    }
    AudioServerGuard(const AudioServerGuard &) = delete;
    AudioServerGuard &operator=(const AudioServerGuard &) = delete;

    /// The defaults when the test began.
    const QString &sink() const { return m_sink; }
    const QString &source() const { return m_source; }

    /// A new null sink, removed at the end; its monitor is "<name>.monitor".
    QString loadNullSink(const QString &name)
    {
        m_modules << pactl(
            { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name })
                         .trimmed();
        return name;
    }
    void setDefaultSink(const QString &name)
    {
        pactl({ QStringLiteral("set-default-sink"), name });
        putBack();
    }
    void setDefaultSource(const QString &name)
    {
        pactl({ QStringLiteral("set-default-source"), name });
        putBack();
    }
    /// Ends a recording stream from the server's side, as the server does to a stream it cannot keep; only
    /// the server's command line can. Answers whether it did.
    bool killSourceOutput(uint32_t index)
    {
        if (!m_commandLine) {
            m_modules << pactl({ QStringLiteral("load-module"), QStringLiteral("module-cli-protocol-unix") }).trimmed();
            m_commandLine = true;
        }
        int exitCode = -1;
        run(QStringLiteral("pacmd"), { QStringLiteral("kill-source-output"), QString::number(index) }, &exitCode);
        return exitCode == 0;
    }

private:
    static QString pactl(const QStringList &arguments) { return run(QStringLiteral("pactl"), arguments); }

    /// Stream index → device index, from "pactl list short <what>".
    static std::map<QString, QString> placement(const QString &what)
    {
        std::map<QString, QString> streams;
        for (const QString &line :
            pactl({ QStringLiteral("list"), QStringLiteral("short"), what }).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() >= 2)
                streams[fields[0]] = fields[1];
        }
        return streams;
    }

    /// Moves the streams that were there before the test back to their devices.
    void putBack()
    {
        for (const auto &[kind, before, command] :
            { std::tuple { QStringLiteral("sink-inputs"), &m_sinkInputs, QStringLiteral("move-sink-input") },
                std::tuple {
                    QStringLiteral("source-outputs"), &m_sourceOutputs, QStringLiteral("move-source-output") } }) {
            for (const auto &[stream, device] : placement(kind)) {
                const auto it = before->find(stream);
                if (it != before->end() && it->second != device)
                    pactl({ command, stream, it->second });
            }
        }
    }

    QString m_sink;
    QString m_source;
    std::map<QString, QString> m_sinkInputs;
    std::map<QString, QString> m_sourceOutputs;
    QStringList m_modules;
    bool m_commandLine = false;
};

} // namespace velmora::test
