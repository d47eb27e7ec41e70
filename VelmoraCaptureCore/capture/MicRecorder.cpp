/*
 * Records the audio server's default source into this source's capture buffer and level meter.
 * start resolves the default source, reads its format, opens the writer and the outage tracker,
 * and only then starts the record stream. The stream's sample callback feeds the writer and meter,
 * and its event callback goes to onStreamEvent. m_running is set only once start has succeeded,
 * and it gates pause, resume, stop and event handling. The static probes find out whether the
 * server accepts a record stream at all, and requestAuthorization runs that blocking probe on the
 * global thread pool.
 */
#include "VelmoraCaptureCore/capture/MicRecorder.h"

#include "VelmoraCaptureCore/capture/CaptureBufferError.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "Platform/Log.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <pulse/def.h>

namespace velmora {

// Members are built in declaration order, and m_stream comes last, so m_connection copies the
// pointer before m_stream's initializer moves it away.
MicRecorder::MicRecorder(std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection)
    : m_issues(std::move(issues))
    , m_connection(connection)
    , m_writer(m_issues, SourceKind::microphone)
    , m_meter(std::make_shared<AudioLevelMeter>())
    , m_outage(m_issues, SourceKind::microphone)
    , m_stream(std::move(connection))
{
}

MicRecorder::~MicRecorder()
{
    // Stops the stream's callbacks before any member they touch is torn down.
    m_stream.stop();
}

QString MicRecorder::defaultSource(PulseConnection &connection)
{
    // Serves both start and the stream: the same lookup is handed to the stream as its
    // default-source callable.
    connection.connect();
    const QString device = connection.serverInfo().defaultSourceName;
    // An empty default-source name means no microphone, reported with the server's no-entity error
    // code.
    if (device.isEmpty())
        throw PulseError("No microphone is available", PA_ERR_NOENTITY);
    return device;
}

SourceStart MicRecorder::start(const QUrl &url, const std::optional<QString> &account)
{
    // The format is read before the writer opens, so the file header is written with the source's
    // own rate and channels.
    const QString device = defaultSource(*m_connection);
    const PulseRecordStream::Format format = m_stream.formatOf(device);

    m_writer.start(format, url, account);
    m_outage.start(account);
    // Before the stream's events, which read it.
    m_account = account;

    const PulseRecordStream::Format streaming = m_stream.start(
        device,
        [this](const float *samples, uint32_t frames, uint64_t hostTime) {
            // The writer's answer goes back to the stream; take answers false only when the ring
            // lacks room and the drain ran within its patience window.
            return m_writer.take(samples, frames, hostTime, *m_meter);
        },
        [this](PulseRecordStream::Event event, PulseRecordStream::Span span) { onStreamEvent(event, span); },
        [](PulseConnection &connection) { return defaultSource(connection); });
    // The device was reconfigured between reading its format and connecting: the file would be wrong.
    if (streaming.sampleRate != format.sampleRate || streaming.channels != format.channels)
        throw CaptureBufferError(CaptureBufferError::Case::unsupportedFormat);

    // Set only after every throwing step, so a start that failed leaves pause, resume, events and
    // stop's outcome inert.
    m_running = true;
    qCInfo(lcMicRecorder, "Mic capture started: %f Hz, %u ch, interleaved %d", format.sampleRate, format.channels, 1);
    return { Date::now(), format.sampleRate, format.channels };
}

void MicRecorder::pause(uint64_t hostTime)
{
    // Before start or after stop, a pause is ignored.
    if (!m_running)
        return;
    m_writer.pause(hostTime);
    m_outage.pause(hostTime);
    // The meter is cleared so it shows no level while paused.
    m_meter->reset();
}

void MicRecorder::resume(uint64_t hostTime)
{
    if (!m_running)
        return;
    m_writer.resume(hostTime);
    m_outage.resume(hostTime);
}

std::optional<SourceOutcome> MicRecorder::stop(std::optional<uint64_t> at)
{
    // The stream stops first, so no further take call can run alongside finish.
    m_stream.stop(at);
    m_meter->reset();
    // finish runs even if the capture never started. Only the first stop after a successful start
    // returns the outcome, because exchange clears the flag; any later stop returns nullopt.
    const SourceOutcome outcome = m_writer.finish();
    if (m_running.exchange(false))
        return outcome;
    return std::nullopt;
}

void MicRecorder::onStreamEvent(PulseRecordStream::Event event, PulseRecordStream::Span span)
{
    // moved, suspended and resumed are only logged. Server loss, reopening and audio loss go to
    // the outage tracker. Only failed falls through to the issue report below.
    switch (event) {
    case PulseRecordStream::Event::moved:
        // The stream follows the default microphone; the device monitor tells the user of the change.
        qCInfo(lcMicRecorder) << "microphone stream moved to another device";
        return;
    case PulseRecordStream::Event::failed:
        break;
    case PulseRecordStream::Event::suspended:
    case PulseRecordStream::Event::resumed:
        qCInfo(lcMicRecorder) << "microphone stream"
                              << (event == PulseRecordStream::Event::suspended ? "suspended" : "resumed");
        return;
    case PulseRecordStream::Event::serverLost:
    case PulseRecordStream::Event::reopened:
    case PulseRecordStream::Event::audioLost:
        qCInfo(lcMicRecorder) << "microphone stream event" << int(event);
        if (m_running)
            m_outage.follow(event, span);
        return;
    }
    // The handler runs on the audio server's thread and can still fire after stop, so m_running is
    // checked before reporting.
    if (!m_running || !m_issues)
        return;
    m_issues->report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::inputConfigChanged,
        QStringLiteral("The microphone device changed — your own audio may no longer be recording. Check the "
                       "levels before continuing."),
        { { QStringLiteral("source"), QStringLiteral("microphone") } }, m_account));
}

MicRecorder::Authorization MicRecorder::authorizationStatus(std::shared_ptr<PulseConnection> connection)
{
    // A PulseError from connecting, reading the server info or starting the probe decides the
    // answer; anything that succeeds counts as authorized.
    try {
        connection->connect();
        const QString device = connection->serverInfo().defaultSourceName;
        PulseRecordStream probe(connection);
        // The probe's callback accepts every buffer and keeps none of it.
        probe.start(device, [](const float *, uint32_t, uint64_t) { return true; });
        probe.stop();
        return Authorization::authorized;
    } catch (const PulseError &error) {
        // Only an access-refused error means denied; every other server error is logged and
        // answers notDetermined.
        if (error.code() == PA_ERR_ACCESS)
            return Authorization::denied;
        qCInfo(lcMicRecorder) << "microphone access not determined:" << error.what();
        return Authorization::notDetermined;
    }
}

QCoro::Task<MicRecorder::Authorization> MicRecorder::requestAuthorization(std::shared_ptr<PulseConnection> connection)
{
    // The promise is shared with the pool task, which fills it after this frame has suspended.
    auto promise = std::make_shared<QPromise<Authorization>>();
    QFuture<Authorization> future = promise->future();
    promise->start();
    // authorizationStatus blocks, so it runs on a pool thread rather than the awaiting one.
    QThreadPool::globalInstance()->start([promise, connection = std::move(connection)] {
        promise->addResult(authorizationStatus(connection));
        promise->finish();
    });
    co_return co_await future;
}

QCoro::Task<bool> MicRecorder::requestAccess(std::shared_ptr<PulseConnection> connection)
{
    QCoro::Task<Authorization> asking = requestAuthorization(std::move(connection));
    const Authorization status = co_await std::move(asking);
    // requestAccess treats denied and notDetermined alike as false.
    co_return status == Authorization::authorized;
}

} // namespace velmora
