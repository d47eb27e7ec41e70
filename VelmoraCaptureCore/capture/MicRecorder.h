#pragma once

#include "VelmoraCaptureCore/capture/AudioServerOutage.h"
#include "VelmoraCaptureCore/capture/CaptureSource.h"
#include "VelmoraCaptureCore/capture/PCMCaptureBuffer.h"

#include "Platform/PulseConnection.h"
#include "Platform/PulseRecordStream.h"

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

namespace velmora {

class IssueReporter;

/// The clinician's microphone: a record stream on the audio server's default source, at the source's
/// own rate and channel count, into the source's capture buffer and level meter. A move of the stream
/// to another device, or its failure while the server runs, is reported as one issue each time; the
/// capture goes on. When the server goes away, the capture goes on once it answers again, on the default
/// source of then, with the time between kept as silence; the user is told both.
class MicRecorder final : public CaptureSource
{
public:
    /// Whether this application may record from the microphone. There is no per-application permission
    /// on the audio server: it either accepts a record stream or refuses access.
    enum class Authorization {
        notDetermined, ///< no audio server answered
        denied, ///< the server refused access
        authorized, ///< the server accepted a record stream on the default source
    };

    explicit MicRecorder(
        std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection = PulseConnection::shared());
    ~MicRecorder() override;
    MicRecorder(const MicRecorder &) = delete;
    MicRecorder &operator=(const MicRecorder &) = delete;

    SourceKind kind() const override { return SourceKind::microphone; }
    std::shared_ptr<AudioLevelMeter> meter() const override { return m_meter; }

    /// Throws PulseError when the server or the default source cannot be reached or the stream cannot
    /// start, CaptureBufferError or WAVFileWriter::Error from the capture buffer.
    SourceStart start(const QUrl &url, const std::optional<QString> &account = std::nullopt) override;
    void pause(uint64_t hostTime) override;
    void resume(uint64_t hostTime) override;
    std::optional<SourceOutcome> stop(std::optional<uint64_t> at = std::nullopt) override;

    /// Probes the default source with a short record stream; blocks, so never on the GUI thread.
    static Authorization authorizationStatus(std::shared_ptr<PulseConnection> connection = PulseConnection::shared());
    /// True when the microphone may be recorded. Nothing can be asked of the user on this system, so
    /// this is the probe above, run off the calling thread.
    static QCoro::Task<bool> requestAccess(std::shared_ptr<PulseConnection> connection = PulseConnection::shared());
    /// The probe's answer itself, run off the calling thread: tells a refusal from a server that did
    /// not answer.
    static QCoro::Task<Authorization> requestAuthorization(
        std::shared_ptr<PulseConnection> connection = PulseConnection::shared());

    /// The server's default source. Throws PulseError when there is none or the server does not answer.
    static QString defaultSource(PulseConnection &connection);

private:
    void onStreamEvent(PulseRecordStream::Event event, PulseRecordStream::Span span);

    const std::shared_ptr<IssueReporter> m_issues;
    const std::shared_ptr<PulseConnection> m_connection;
    PCMCaptureBuffer m_writer;
    const std::shared_ptr<AudioLevelMeter> m_meter;
    AudioServerOutage m_outage;
    /// The visit's, set at the start before the stream runs.
    std::optional<QString> m_account;
    // Read by the stream's event handler on the audio server's thread.
    std::atomic<bool> m_running { false };
    // Last, so that its callbacks have stopped before anything they touch is destroyed.
    PulseRecordStream m_stream;
};

} // namespace velmora
