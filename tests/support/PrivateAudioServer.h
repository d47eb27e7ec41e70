#pragma once

#include "support/Coro.h"
#include "support/Services.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

namespace velmora::test {

/// An audio server of the test's own, laid out as the harness's (speakers, and a microphone fed from
/// the "mic-feed" sink), which it can kill and start again on the same socket while the application
/// records from it.
class PrivateAudioServer
{
public:
    PrivateAudioServer()
        : m_saved(qgetenv("PULSE_SERVER"))
        , m_hadSaved(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("runtime"));
        qputenv("PULSE_SERVER", address());
    }
    ~PrivateAudioServer()
    {
        kill();
        if (m_hadSaved)
            qputenv("PULSE_SERVER", m_saved);
        else
            qunsetenv("PULSE_SERVER");
    }

    QString socket() const { return m_dir.filePath(QStringLiteral("native")); }
    /// The server's process while it runs, 0 otherwise: a test may stop and continue it.
    qint64 processId() const { return m_server.processId(); }
    QByteArray address() const { return "unix:" + socket().toUtf8(); }
    /// The FIFO the pipe microphone reads, in the pipeMicrophone layout.
    QString microphoneFifo() const { return m_dir.filePath(QStringLiteral("microphone")); }

    struct Layout
    {
        /// The speakers stand suspended until a player resumes them: their monitor delivers nothing, as an
        /// idle output's does (a null sink that merely plays nothing still renders silence to its monitor).
        /// Their silent player waits on them, so that once awake they render as in the other layouts.
        bool idleOutput = false;
        /// The default source is "pipe-mic", a pipe source fed through microphoneFifo(), instead of the
        /// mic-feed's monitor: a device that runs at its writer's pace and overruns when the pipe fills.
        /// Nothing streams from it until a writer writes.
        bool pipeMicrophone = false;
    };

    bool start() { return start(Layout {}); }
    bool start(Layout layout)
    {
        QFile::remove(microphoneFifo());
        QFile config(m_dir.filePath(QStringLiteral("server.pa")));
        config.open(QIODevice::WriteOnly);
        // The sinks run at the players' rate from the start: an output that wakes at a rate other than the
        // one it slept at hands its monitor's recorders frames of the new rate as the old.
        config.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket().toUtf8()
            + "\nload-module module-null-sink sink_name=speakers rate=48000"
              "\nload-module module-null-sink sink_name=mic-feed rate=48000"
              "\nload-module module-remap-source source_name=virtual-mic master=mic-feed.monitor"
              "\nset-default-sink speakers\n");
        if (layout.pipeMicrophone)
            config.write("load-module module-pipe-source source_name=pipe-mic format=s16le rate=48000 channels=2 file="
                + microphoneFifo().toUtf8() + "\nset-default-source pipe-mic\n");
        else
            config.write("set-default-source virtual-mic\n");
        if (layout.idleOutput)
            config.write("suspend-sink speakers 1\n");
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Away from the session bus, whose audio-server name the harness's server holds.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        m_server.setProcessEnvironment(environment);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(QStringLiteral("pulseaudio"),
            { QStringLiteral("-n"), QStringLiteral("-F"), m_dir.filePath(QStringLiteral("server.pa")),
                QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--use-pid-file=no"), QStringLiteral("--disallow-exit") });
        if (!waitUntil(
                [&] {
                    int status = -1;
                    run(QStringLiteral("pactl"), { QStringLiteral("info") }, &status);
                    return status == 0;
                },
                std::chrono::seconds(15)))
            return false;
        // A silent low-latency player on each keeps their monitors streaming steadily.
        for (int i = 0; i < 2; ++i) {
            QProcess &player = m_silence[i];
            player.setStandardInputFile(QStringLiteral("/dev/zero"));
            player.setStandardOutputFile(QProcess::nullDevice());
            player.setStandardErrorFile(QProcess::nullDevice());
            player.start(QStringLiteral("pacat"),
                { QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20"),
                    QStringLiteral("--device=") + (i == 0 ? QStringLiteral("speakers") : QStringLiteral("mic-feed")) });
        }
        // The pipe source reads its FIFO only while it records: a recorder keeps it reading at its writer's
        // pace, so that the pipe holds nothing from before the test's own recording.
        if (layout.pipeMicrophone) {
            m_drain.setStandardOutputFile(QProcess::nullDevice());
            m_drain.setStandardErrorFile(QProcess::nullDevice());
            m_drain.start(QStringLiteral("pacat"),
                { QStringLiteral("--record"), QStringLiteral("--raw"), QStringLiteral("--latency-msec=20"),
                    QStringLiteral("--device=pipe-mic") });
        }
        // Ready once the monitor and the virtual microphone deliver data.
        for (const char *source : { "speakers.monitor", "virtual-mic" }) {
            if (layout.idleOutput && QByteArray(source) == "speakers.monitor")
                continue;
            const bool streams = waitUntil(
                [&] {
                    QProcess record;
                    record.start(QStringLiteral("parec"),
                        { QStringLiteral("--raw"), QStringLiteral("--device=") + QString::fromLatin1(source) });
                    QByteArray data;
                    QElapsedTimer timer;
                    timer.start();
                    while (data.size() < 4096 && timer.elapsed() < 2000 && record.waitForReadyRead(200))
                        data += record.readAllStandardOutput();
                    record.kill();
                    record.waitForFinished(2000);
                    return data.size() >= 4096;
                },
                std::chrono::seconds(15));
            if (!streams)
                return false;
        }
        return true;
    }
    void kill()
    {
        for (QProcess *process : { &m_drain, &m_silence[0], &m_silence[1], &m_server }) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->kill();
            process->waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_silence[2];
    QProcess m_drain;
    QByteArray m_saved;
    bool m_hadSaved;
};

} // namespace velmora::test
