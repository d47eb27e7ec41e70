#pragma once

#include "VelmoraCaptureCore/capture/AudioServerOutage.h"
#include "VelmoraCaptureCore/capture/CaptureSource.h"
#include "VelmoraCaptureCore/capture/PCMCaptureBuffer.h"

#include "Platform/PulseConnection.h"
#include "Platform/PulseRecordStream.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace velmora {

class IssueReporter;

/// The computer's system audio output, the patient's side of a call: a record stream on the monitor of
/// the audio server's default sink, at the monitor's own rate and channel count, into the source's
/// capture buffer and level meter. An idle output still yields a file whose length follows the clock.
/// When the server goes away, the capture goes on once it answers again, on the monitor of the default
/// output of then, with the time between kept as silence; the user is told both.
class SystemAudioTap final : public CaptureSource
{
public:
    class TapError : public std::exception
    {
    public:
        enum class Case { coreAudio, noDefaultOutputDevice, unsupportedTapFormat };

        /// coreAudio: one step of a start failed with the audio server's error number.
        static TapError coreAudio(const QString &operation, int32_t status);
        static TapError noDefaultOutputDevice() { return TapError(Case::noDefaultOutputDevice, {}, 0); }
        static TapError unsupportedTapFormat() { return TapError(Case::unsupportedTapFormat, {}, 0); }

        Case errorCase() const { return m_case; }
        const QString &operation() const { return m_operation; }
        int32_t status() const { return m_status; }
        QString message() const { return QString::fromStdString(m_what); }
        const char *what() const noexcept override { return m_what.c_str(); }

        friend bool operator==(const TapError &a, const TapError &b)
        {
            return a.m_case == b.m_case && a.m_operation == b.m_operation && a.m_status == b.m_status;
        }

    private:
        TapError(Case errorCase, QString operation, int32_t status);
        Case m_case;
        QString m_operation;
        int32_t m_status;
        std::string m_what;
    };

    explicit SystemAudioTap(
        std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection = PulseConnection::shared());
    ~SystemAudioTap() override;
    SystemAudioTap(const SystemAudioTap &) = delete;
    SystemAudioTap &operator=(const SystemAudioTap &) = delete;

    SourceKind kind() const override { return SourceKind::systemAudio; }
    std::shared_ptr<AudioLevelMeter> meter() const override { return m_meter; }

    /// Throws TapError, or CaptureBufferError or WAVFileWriter::Error from the capture buffer.
    SourceStart start(const QUrl &url, const std::optional<QString> &account = std::nullopt) override;
    void pause(uint64_t hostTime) override;
    void resume(uint64_t hostTime) override;
    std::optional<SourceOutcome> stop(std::optional<uint64_t> at = std::nullopt) override;

    /// The monitor source of the server's default output. Throws TapError.
    static QString defaultOutputMonitor(PulseConnection &connection);

private:
    void onStreamEvent(PulseRecordStream::Event event, PulseRecordStream::Span span);

    const std::shared_ptr<IssueReporter> m_issues;
    const std::shared_ptr<PulseConnection> m_connection;
    PCMCaptureBuffer m_writer;
    const std::shared_ptr<AudioLevelMeter> m_meter;
    AudioServerOutage m_outage;
    // Read by the stream's event handler on the audio server's thread.
    std::atomic<bool> m_running { false };
    /// Buffers handed over since the last start; the stream's thread alone writes it while it runs.
    int64_t m_callbackCount = 0;
    // Last, so that its callbacks have stopped before anything they touch is destroyed.
    PulseRecordStream m_stream;
};

} // namespace velmora
