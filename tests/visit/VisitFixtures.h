#pragma once

#include "Platform/HostTime.h"
#include "Platform/SleepMonitor.h"
#include "VelmoraCaptureCore/capture/CaptureSource.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "support/Coro.h"
#include "support/FakeLogind.h"
#include "support/Services.h"
#include "support/TemporaryDataHome.h"
#include "support/TonePlayer.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora::test {

/// The names of the regular files in folder, sorted.
inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

/// Every issue reported so far.
inline std::vector<CaptureIssue> takeIssues(const IssueReporter::Stream &stream)
{
    std::vector<CaptureIssue> issues;
    while (auto issue = stream.tryReceive())
        issues.push_back(*issue);
    return issues;
}

inline std::vector<CaptureIssue> withCode(const std::vector<CaptureIssue> &issues, CaptureIssue::Code code)
{
    std::vector<CaptureIssue> matching;
    for (const CaptureIssue &issue : issues)
        if (issue.code == code)
            matching.push_back(issue);
    return matching;
}

/// Spins the event loop for a while.
inline void spin(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

/// A WAV file read back whole as float samples.
struct Wav
{
    SF_INFO info {};
    std::vector<float> samples;

    double seconds() const { return double(info.frames) / info.samplerate; }
    /// RMS of the first channel over [from, to) seconds.
    double rms(double from, double to) const
    {
        const auto a = int64_t(from * info.samplerate);
        const auto b = std::min<int64_t>(info.frames, int64_t(to * info.samplerate));
        double sum = 0;
        for (int64_t f = a; f < b; ++f) {
            const double x = samples[size_t(f) * size_t(info.channels)];
            sum += x * x;
        }
        return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
    }
    /// The amplitude of frequency in the first channel over [from, to) seconds (a sine of amplitude a
    /// gives about a).
    double level(double frequency, double from, double to) const
    {
        const auto a = int64_t(from * info.samplerate);
        const auto b = std::min<int64_t>(info.frames, int64_t(to * info.samplerate));
        double re = 0, im = 0;
        for (int64_t f = a; f < b; ++f) {
            const double phase = 2.0 * M_PI * frequency * double(f) / info.samplerate;
            re += samples[size_t(f) * size_t(info.channels)] * std::cos(phase);
            im += samples[size_t(f) * size_t(info.channels)] * std::sin(phase);
        }
        return b > a ? 2.0 * std::hypot(re, im) / double(b - a) : 0.0;
    }
};

inline std::optional<Wav> readWav(const QString &path)
{
    Wav wav;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &wav.info);
    if (!file)
        return std::nullopt;
    wav.samples.resize(size_t(wav.info.frames) * size_t(wav.info.channels));
    const sf_count_t read = sf_readf_float(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    if (read != wav.info.frames)
        return std::nullopt;
    return wav;
}

/// A sine of amplitude 0.5 played into a sink of the test audio server, in real time, from a file (so
/// that it plays on while the test waits), until it ends or the player is destroyed.

/// A null sink made the default output, or its monitor the default input, for as long as it lives; the
/// previous default comes back after.
class TemporaryDefaultSink
{
public:
    enum class Default { output, input };

    explicit TemporaryDefaultSink(const QString &name, Default which = Default::output)
        : m_which(which == Default::output ? QStringLiteral("sink") : QStringLiteral("source"))
    {
        const QString label
            = which == Default::output ? QStringLiteral("Default Sink: ") : QStringLiteral("Default Source: ");
        for (const QString &line : pactl({ QStringLiteral("info") }).split(u'\n'))
            if (line.startsWith(label))
                m_previous = line.mid(label.size()).trimmed();
        m_module = pactl(
            { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name })
                       .trimmed();
        pactl({ QStringLiteral("set-default-") + m_which,
            which == Default::output ? name : name + QStringLiteral(".monitor") });
    }
    ~TemporaryDefaultSink()
    {
        pactl({ QStringLiteral("set-default-") + m_which, m_previous });
        pactl({ QStringLiteral("unload-module"), m_module });
    }
    TemporaryDefaultSink(const TemporaryDefaultSink &) = delete;
    TemporaryDefaultSink &operator=(const TemporaryDefaultSink &) = delete;

private:
    static QString pactl(const QStringList &arguments) { return run(QStringLiteral("pactl"), arguments); }

    const QString m_which;
    QString m_previous;
    QString m_module;
};

/// Takes every PrepareForSleep signal that reaches this process's system-bus connection, whoever sent it,
/// so that a test knows when a signal it sent has arrived.
class SleepSignalSpy : public QObject
{
    Q_OBJECT

public:
    SleepSignalSpy()
    {
        QDBusConnection::systemBus().connect(QString(), SleepMonitor::loginPath, SleepMonitor::loginInterface,
            QStringLiteral("PrepareForSleep"), this, SLOT(take(QDBusMessage)));
    }
    ~SleepSignalSpy() override
    {
        QDBusConnection::systemBus().disconnect(QString(), SleepMonitor::loginPath, SleepMonitor::loginInterface,
            QStringLiteral("PrepareForSleep"), this, SLOT(take(QDBusMessage)));
    }

    /// Sends a command and waits until the signal has reached this process.
    void deliver(FakeLogind &logind, const char *command)
    {
        const int before = received;
        logind.send(command);
        EXPECT_TRUE(waitUntil([&] { return received > before; }));
    }

public slots:
    void take(const QDBusMessage &) { ++received; }

private:
    int received = 0;
};

/// A capture source without a device, for the recorder's own logic: it writes a small file at start
/// (refusing one that exists, as the real sources do), can be told to fail, and logs every call.
class FakeSource final : public CaptureSource
{
public:
    struct Log
    {
        std::mutex lock;
        QStringList calls;

        void add(const QString &call)
        {
            std::lock_guard guard(lock);
            calls << call;
        }
        QStringList taken()
        {
            std::lock_guard guard(lock);
            return calls;
        }
    };

    FakeSource(SourceKind kind, std::shared_ptr<Log> log, bool failsToStart = false)
        : m_kind(kind)
        , m_log(std::move(log))
        , m_failsToStart(failsToStart)
    {
    }

    SourceKind kind() const override { return m_kind; }
    std::shared_ptr<AudioLevelMeter> meter() const override { return m_meter; }

    /// Runs at the start of each start, on the thread that starts the source.
    std::function<void()> onStart;
    /// The account the last start was for.
    std::optional<QString> startedFor;

    SourceStart start(const QUrl &url, const std::optional<QString> &account = std::nullopt) override
    {
        m_log->add(toString(m_kind) + QStringLiteral(".start"));
        startedFor = account;
        if (onStart)
            onStart();
        if (m_failsToStart)
            throw std::runtime_error(toString(m_kind).toStdString() + " refused to start");
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw std::runtime_error("file exists");
        file.write("RIFF");
        m_running = true;
        return { Date::now(), 48000.0, 1 };
    }
    void pause(uint64_t) override { m_log->add(toString(m_kind) + QStringLiteral(".pause")); }
    void resume(uint64_t) override { m_log->add(toString(m_kind) + QStringLiteral(".resume")); }
    /// Where the last stop was to take effect, and when it ran (host time).
    std::optional<uint64_t> stoppedAt;
    uint64_t stopRan = 0;

    std::optional<SourceOutcome> stop(std::optional<uint64_t> at = std::nullopt) override
    {
        m_log->add(toString(m_kind) + QStringLiteral(".stop"));
        stoppedAt = at;
        stopRan = HostTime::now();
        if (!std::exchange(m_running, false))
            return std::nullopt;
        return SourceOutcome { 48000, 1000, 1001000000, 0, 50, std::nullopt, std::nullopt, std::nullopt };
    }

private:
    SourceKind m_kind;
    std::shared_ptr<Log> m_log;
    bool m_failsToStart;
    bool m_running = false;
    std::shared_ptr<AudioLevelMeter> m_meter = std::make_shared<AudioLevelMeter>();
};

} // namespace velmora::test
