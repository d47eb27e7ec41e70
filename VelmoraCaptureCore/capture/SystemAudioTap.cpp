/*
 * Turns a PulseAudio record stream on the default output's monitor into this source's capture
 * buffer and level meter. start() finds the monitor, checks its format, starts the buffer and the
 * outage tracker, then starts the stream. The stream's callback hands each block to the buffer's
 * take(), and its events go to the outage tracker only while m_running is set. pause and resume
 * forward to the buffer and the tracker. stop() halts the stream before finishing the buffer, so
 * no callback runs while the file is closed.
 */
#include "VelmoraCaptureCore/capture/SystemAudioTap.h"

#include "Platform/Log.h"

#include <pulse/def.h>
#include <pulse/sample.h>

#include <cmath>

namespace velmora {

// The text is built once, at construction, so what() can return a pointer that stays valid for the
// error's lifetime.
SystemAudioTap::TapError::TapError(Case errorCase, QString operation, int32_t status)
    : m_case(errorCase)
    , m_operation(std::move(operation))
    , m_status(status)
{
    switch (m_case) {
    case Case::coreAudio:
        m_what
            = "The audio server failed to " + m_operation.toStdString() + " (status " + std::to_string(m_status) + ")";
        break;
    case Case::noDefaultOutputDevice:
        m_what = "No audio output device is available";
        break;
    case Case::unsupportedTapFormat:
        m_what = "The computer's sound output uses a format Velmora can't record";
        break;
    }
}

SystemAudioTap::TapError SystemAudioTap::TapError::coreAudio(const QString &operation, int32_t status)
{
    return TapError(Case::coreAudio, operation, status);
}

// Members start in declaration order, so m_connection copies connection before m_stream takes it
// by move, and m_writer and m_outage see m_issues already set.
SystemAudioTap::SystemAudioTap(std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection)
    : m_issues(std::move(issues))
    , m_connection(connection)
    , m_writer(m_issues, SourceKind::systemAudio)
    , m_meter(std::make_shared<AudioLevelMeter>())
    , m_outage(m_issues, SourceKind::systemAudio)
    , m_stream(std::move(connection))
{
}

SystemAudioTap::~SystemAudioTap()
{
    // The stream is stopped in the body, before any member is destroyed, so no callback can reach
    // the writer, meter or outage tracker during teardown.
    m_stream.stop();
}

QString SystemAudioTap::defaultOutputMonitor(PulseConnection &connection)
{
    // The default output device, and the monitor source that carries what it plays.
    QString sinkName;
    // A PulseError from connecting or from reading server info becomes a coreAudio TapError that
    // carries the server's error code.
    try {
        connection.connect();
        sinkName = connection.serverInfo().defaultSinkName;
    } catch (const PulseError &error) {
        throw TapError::coreAudio(QStringLiteral("read the default output device"), error.code());
    }
    if (sinkName.isEmpty())
        throw TapError::noDefaultOutputDevice();
    std::optional<PulseDeviceInfo> sink;
    try {
        sink = connection.sinkByName(sinkName);
    } catch (const PulseError &error) {
        throw TapError::coreAudio(QStringLiteral("read the output device"), error.code());
    }
    // A sink that has vanished since the server info was read, or one without a monitor, counts
    // the same as having no default output.
    if (!sink || sink->monitorSourceName.isEmpty())
        throw TapError::noDefaultOutputDevice();
    return sink->monitorSourceName;
}

SourceStart SystemAudioTap::start(const QUrl &url, const std::optional<QString> &account)
{
    const QString monitor = defaultOutputMonitor(*m_connection);

    PulseRecordStream::Format format;
    try {
        format = m_stream.formatOf(monitor);
    } catch (const PulseError &error) {
        throw TapError::coreAudio(QStringLiteral("read the output's audio format"), error.code());
    }
    // Rejects a NaN or infinite rate, a rate of zero or less, and rates or channel counts of zero
    // or beyond the server's own limits, before any file is created.
    if (!std::isfinite(format.sampleRate) || format.sampleRate <= 0 || format.sampleRate > PA_RATE_MAX
        || format.channels == 0 || format.channels > PA_CHANNELS_MAX)
        throw TapError::unsupportedTapFormat();

    // The writer starts before the stream so that the ring and the file are ready when the first
    // callback arrives; the count is reset while no stream thread writes it.
    m_writer.start(format, url, account);
    m_outage.start(account);
    m_callbackCount = 0;

    PulseRecordStream::Format streaming;
    try {
        streaming = m_stream.start(
            monitor,
            [this](const float *samples, uint32_t frames, uint64_t hostTime) {
                ++m_callbackCount;
                // take()'s result goes back to the stream: false means the block was not taken and
                // is offered again once the writer has made room.
                return m_writer.take(samples, frames, hostTime, *m_meter);
            },
            [this](PulseRecordStream::Event event, PulseRecordStream::Span span) { onStreamEvent(event, span); },
            [](PulseConnection &connection) { return defaultOutputMonitor(connection); });
    } catch (const PulseError &error) {
        throw TapError::coreAudio(QStringLiteral("start recording the computer's audio"), error.code());
    }
    // The file was made for the format read earlier, so a stream that opens at another rate or
    // channel count cannot be written into it.
    if (streaming.sampleRate != format.sampleRate || streaming.channels != format.channels)
        throw TapError::unsupportedTapFormat();

    m_running = true;
    qCInfo(lcSystemAudioTap, "System audio capture started: %f Hz, %u ch, interleaved %d", format.sampleRate,
        format.channels, 1);
    return { Date::now(), format.sampleRate, format.channels };
}

void SystemAudioTap::pause(uint64_t hostTime)
{
    if (!m_running)
        return;
    m_writer.pause(hostTime);
    m_outage.pause(hostTime);
    // The gate admits nothing while paused, so the meter would otherwise keep showing the last
    // level.
    m_meter->reset();
}

void SystemAudioTap::resume(uint64_t hostTime)
{
    if (!m_running)
        return;
    m_writer.resume(hostTime);
    m_outage.resume(hostTime);
}

std::optional<SourceOutcome> SystemAudioTap::stop(std::optional<uint64_t> at)
{
    // After this no callback runs, so the capture buffer may drain and close the file.
    m_stream.stop(at);
    // finish() is also called when no capture runs, where it returns an empty outcome;
    // exchange(false) then makes only the first stop after a start return that outcome.
    const SourceOutcome outcome = m_writer.finish();
    if (!m_running.exchange(false))
        return std::nullopt;
    qCInfo(lcSystemAudioTap) << "system audio capture stopped after" << m_callbackCount << "callbacks";
    return outcome;
}

void SystemAudioTap::onStreamEvent(PulseRecordStream::Event event, PulseRecordStream::Span span)
{
    qCInfo(lcSystemAudioTap) << "system audio stream event" << int(event);
    // Events that arrive after stop has cleared m_running are logged but not passed to the outage
    // tracker.
    if (m_running)
        m_outage.follow(event, span);
}

} // namespace velmora
