#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QThread>

#include <cmath>
#include <vector>

namespace velmora::test {

/// A sine tone played into a sink of the harness's audio server by pacat, for as long as it lives.
class Tone
{
public:
    static constexpr int rate = 48000;

    Tone(const QString &sink, double frequency, double seconds, int latencyMs = 100)
        : Tone(sink, sine(frequency, seconds), latencyMs)
    {
    }
    /// Plays samples, mono at rate.
    Tone(const QString &sink, const std::vector<float> &samples, int latencyMs = 100)
    {
        m_file.open();
        m_file.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(float)));
        m_file.flush();
        m_process.setStandardInputFile(m_file.fileName());
        m_process.start(QStringLiteral("pacat"),
            { QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                QStringLiteral("--latency-msec=%1").arg(latencyMs), QStringLiteral("--device=") + sink });
        m_process.waitForStarted();
    }
    ~Tone() { stop(); }
    Tone(const Tone &) = delete;
    Tone &operator=(const Tone &) = delete;

    /// Waits until the server plays the player's stream: on a busy machine pacat can take a second to
    /// connect, and a tone that is not playing yet is not in what a source records.
    bool waitUntilPlaying(int timeoutMs = 30000)
    {
        const QByteArray pid = QByteArray::number(m_process.processId());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && m_process.state() == QProcess::Running) {
            QProcess list;
            list.start(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") });
            list.waitForFinished(5000);
            for (const QByteArray &input : list.readAllStandardOutput().split('#')) {
                if (input.contains("application.process.id = \"" + pid + "\"") && input.contains("Corked: no"))
                    return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    /// Amplitude 0.5.
    static std::vector<float> sine(double frequency, double seconds)
    {
        std::vector<float> samples(size_t(rate * seconds));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(2.0 * M_PI * frequency * double(i) / rate));
        return samples;
    }
    /// A tone whose pitch steps every second, so that each second of it can be told from every other.
    static double stepFrequency(int second) { return 300.0 + 110.0 * second; }
    static std::vector<float> steps(int seconds)
    {
        std::vector<float> samples;
        for (int second = 0; second < seconds; ++second) {
            const std::vector<float> step = sine(stepFrequency(second), 1.0);
            samples.insert(samples.end(), step.begin(), step.end());
        }
        return samples;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QTemporaryFile m_file;
    QProcess m_process;
};

} // namespace velmora::test
