/*
 * Builds recorder telemetry milestones and the capture issues shown to the user. Each milestone
 * method assembles a string map of per-visit facts, formatted by the local helpers. It then passes
 * the map to emitMilestone, which scrubs the message and data through Redactor and sends both a
 * breadcrumb and a log entry to the current crash-reporting client, if there is one and it is
 * enabled. Visit start and stop merge in CaptureEnvironment facts without overriding keys already
 * set. qualityNotice and sleepNotice report through m_issues instead of telemetry.
 */
#include "VelmoraCaptureCore/recorder/Recorder.h"

#include "VelmoraCaptureCore/capture/CaptureEnvironment.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/diagnostics/Redactor.h"

#include "Platform/CrashReportingClient.h"
#include "Platform/SerialQueue.h"

#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cmath>

namespace velmora {

namespace {

// Breadcrumb categories: visit-lifecycle events go under the first, mix events under the second.
const QString visitCategory = QStringLiteral("visit");
const QString mixCategory = QStringLiteral("mix");

// The form used for every "visit" key: braces dropped, letters upper-cased.
QString upperID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Fixed one-decimal text through printf formatting, e.g. 12.34 gives "12.3".
QString oneDecimal(double value)
{
    return QString::asprintf("%.1f", value);
}

// Fixed three-decimal text, e.g. 0.5 gives "0.500".
QString threeDecimals(double value)
{
    return QString::asprintf("%.3f", value);
}

/// The nearest whole number, halves away from zero; never "-0".
QString rounded(double value)
{
    // std::round sends halves away from zero, so 2.5 gives "3" and -2.5 gives "-3". A value such
    // as -0.4 rounds to -0.0, which compares equal to 0.0 and is swapped for it, so it prints "0".
    const double whole = std::round(value);
    return QString::number(whole == 0.0 ? 0.0 : whole, 'f', 0);
}

/// A nominal rate cut to a whole number; one that is not finite reads "unknown".
QString truncated(double value)
{
    // NaN and infinity are caught before std::trunc, which would pass them through.
    if (!std::isfinite(value))
        return QStringLiteral("unknown");
    // Truncation toward zero: 47999.9 gives "47999". -0.5 gives -0.0, which prints "0" for the
    // same reason as in rounded.
    const double whole = std::trunc(value);
    return QString::number(whole == 0.0 ? 0.0 : whole, 'f', 0);
}

QString sourceList(const std::vector<SourceKind> &kinds)
{
    // Names keep the vector's order and are joined by bare commas; an empty vector gives an empty
    // string.
    QStringList names;
    for (SourceKind kind : kinds)
        names << toString(kind);
    return names.join(u',');
}

/// kind=value entries of a per-source map, in ascending order of the entry text.
template<typename Value, typename Render>
QString sortedPerSource(const std::map<SourceKind, Value> &values, Render render)
{
    // The sort is on the whole "kind=value" text, so the order follows the kinds' text rather than
    // the map's key order.
    QStringList entries;
    for (const auto &[kind, value] : values)
        entries << toString(kind) + u'=' + render(value);
    entries.sort();
    return entries.join(u',');
}

int64_t pauseCount(const Recording &recording)
{
    // A recording without pause data counts zero pauses.
    return recording.pauses ? recording.pauses->count : 0;
}

QString captureNoun(const Recording &recording)
{
    // Only a dictation start mode reads "dictation"; an unset mode or any other mode reads
    // "visit".
    return recording.startMode == CaptureMode::dictation ? QStringLiteral("dictation") : QStringLiteral("visit");
}

} // namespace

SerialQueue &Recorder::telemetryQueue()
{
    // Never destroyed: a milestone still waiting on it must not hold up the exit.
    static auto *queue = new SerialQueue(QStringLiteral("co.velmora.VelmoraCapture.telemetry"));
    // Function-local static initialisation runs once and is thread-safe in C++, so concurrent
    // first calls share one queue.
    return *queue;
}

bool Recorder::isTelemetryEnabled()
{
    // Lets the milestone builders skip costly gathering, such as the environment read, when
    // nothing would be sent.
    const auto client = CrashReportingClient::current();
    return client && client->isEnabled();
}

void Recorder::emitMilestone(
    const QString &category, const QString &message, const QMap<QString, QString> &data, const QDateTime &at)
{
    const auto client = CrashReportingClient::current();
    // The check is repeated here so that methods calling emitMilestone directly, without
    // isTelemetryEnabled, also send nothing when telemetry is off.
    if (!client || !client->isEnabled())
        return;
    // Message and metadata are both scrubbed before either leaves the process; the breadcrumb and
    // the log get the same scrubbed attributes.
    const QString scrubbedMessage = Redactor::scrubText(message);
    QVariantMap attributes;
    const QMap<QString, QString> scrubbed = Redactor::scrubMetadata(data);
    for (auto it = scrubbed.cbegin(); it != scrubbed.cend(); ++it)
        attributes.insert(it.key(), it.value());
    // The timestamp is sent in UTC whatever zone the caller passed.
    client->addBreadcrumb({ CrashReport::Level::info, category, scrubbedMessage, at.toUTC(), attributes, {} });
    client->log(CrashReport::Level::info, scrubbedMessage, attributes);
}

QMap<QString, QString> Recorder::visitStartedData(const Recording &recording, const QDateTime &at)
{
    std::vector<SourceKind> kinds;
    QStringList formats;
    // One entry per track in source order. For example, a 48000 Hz stereo track gives
    // kind=48000/2.
    for (const SourceTrack &track : recording.sources) {
        kinds.push_back(track.kind);
        formats << toString(track.kind) + u'=' + truncated(track.start.nominalSampleRate) + u'/'
                + QString::number(track.start.channelCount);
    }
    return {
        { QStringLiteral("visit"), upperID(recording.id) },
        { QStringLiteral("mode"), toString(recording.startMode.value_or(CaptureMode::visit)) },
        { QStringLiteral("sources"), sourceList(kinds) },
        { QStringLiteral("startedAt"), timestamp(at) },
        { QStringLiteral("formats"), formats.join(u',') },
    };
}

void Recorder::visitStartedMilestone(QMap<QString, QString> data, const QDateTime &at)
{
    if (!isTelemetryEnabled())
        return;
    // The environment is read only after telemetry is known to be on. Keys already in data win
    // over environment keys of the same name.
    const QMap<QString, QString> environment = CaptureEnvironment::read().breadcrumbData();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        if (!data.contains(it.key()))
            data.insert(it.key(), it.value());
    emitMilestone(visitCategory, QStringLiteral("Visit started"), data, at);
}

void Recorder::visitStoppedMilestone(const Recording &recording)
{
    if (!isTelemetryEnabled())
        return;
    // Times how long CaptureEnvironment::read takes; the figure is sent as environmentReadMs,
    // rounded to whole milliseconds.
    const auto noted = std::chrono::steady_clock::now();
    const CaptureEnvironment environment = CaptureEnvironment::read();
    const double environmentSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - noted).count();
    // A recording with no end time is measured up to now.
    const Date end = recording.endedAt.value_or(Date::now());
    QStringList frames;
    QStringList dropped;
    for (const SourceTrack &track : recording.sources) {
        const QString kind = toString(track.kind) + u'=';
        // A track with no outcome reports zero frames and zero dropped samples.
        frames << kind + QString::number(track.outcome ? track.outcome->framesWritten : 0);
        dropped << kind + QString::number(track.outcome ? track.outcome->droppedSamples : 0);
    }
    QMap<QString, QString> data {
        { QStringLiteral("visit"), upperID(recording.id) },
        { QStringLiteral("duration"), oneDecimal(end.secondsSince(recording.startedAt)) },
        { QStringLiteral("pauses"), QString::number(pauseCount(recording)) },
        { QStringLiteral("pausedSeconds"), oneDecimal(recording.pausedSeconds()) },
        { QStringLiteral("sleeps"), QString::number(recording.slept ? recording.slept->count : 0) },
        { QStringLiteral("sleptSeconds"), oneDecimal(recording.slept ? recording.slept->closedSeconds : 0.0) },
        { QStringLiteral("frames"), frames.join(u',') },
        { QStringLiteral("dropped"), dropped.join(u',') },
        { QStringLiteral("environmentReadMs"), QString::asprintf("%.0f", environmentSeconds * 1000.0) },
    };
    // Environment facts fill only keys the visit data has not already set.
    const QMap<QString, QString> facts = environment.breadcrumbData();
    for (auto it = facts.cbegin(); it != facts.cend(); ++it)
        if (!data.contains(it.key()))
            data.insert(it.key(), it.value());
    emitMilestone(visitCategory, QStringLiteral("Visit stopped"), data, QDateTime::currentDateTimeUtc());
}

void Recorder::mixCompletedMilestone(const Recording &recording)
{
    // Without a mix result nothing is sent, including the two rejection milestones.
    if (!recording.mixed)
        return;
    const MixResult &mix = *recording.mixed;
    QMap<QString, QString> data {
        { QStringLiteral("visit"), upperID(recording.id) },
        { QStringLiteral("duration"), oneDecimal(mix.duration) },
        { QStringLiteral("contributed"), sourceList(mix.contributed) },
        { QStringLiteral("skipped"), sourceList(mix.skipped) },
        { QStringLiteral("alignmentOffsets"), sortedPerSource(mix.alignmentOffsets, threeDecimals) },
        { QStringLiteral("measuredRates"), sortedPerSource(mix.measuredRates, rounded) },
    };
    // Bleed keys appear only when a bleed measurement exists.
    if (mix.bleed) {
        data.insert(QStringLiteral("bleed"), threeDecimals(mix.bleed->correlation));
        data.insert(QStringLiteral("bleedCoverage"), oneDecimal(mix.bleed->gatedSeconds));
    }
    // shortReads is left out when it is absent or zero.
    if (mix.shortReads && *mix.shortReads > 0)
        data.insert(QStringLiteral("shortReads"), QString::number(*mix.shortReads));
    emitMilestone(mixCategory, QStringLiteral("Mix completed"), data, QDateTime::currentDateTimeUtc());
    // Each rejection milestone is sent after the mix milestone and skips itself when it has
    // nothing rejected.
    driftCorrectionRejectedMilestone(recording, mix);
    alignmentOffsetRejectedMilestone(recording, mix);
}

void Recorder::driftCorrectionRejectedMilestone(const Recording &recording, const MixResult &mix)
{
    if (!mix.rejectedRates || mix.rejectedRates->empty())
        return;
    emitMilestone(mixCategory, QStringLiteral("Drift correction rejected"),
        { { QStringLiteral("visit"), upperID(recording.id) },
            { QStringLiteral("rejectedRates"),
                sortedPerSource(*mix.rejectedRates,
                    [](const MixResult::RejectedRate &rate) {
                        // Measured over nominal, each rounded. For example, 47998.6 measured
                        // against 48000 gives "47999/48000".
                        return rounded(rate.measured) + u'/' + rounded(rate.nominal);
                    }) } },
        QDateTime::currentDateTimeUtc());
}

void Recorder::alignmentOffsetRejectedMilestone(const Recording &recording, const MixResult &mix)
{
    if (!mix.rejectedOffsets || mix.rejectedOffsets->empty())
        return;
    emitMilestone(mixCategory, QStringLiteral("Alignment offset rejected"),
        { { QStringLiteral("visit"), upperID(recording.id) },
            { QStringLiteral("rejectedOffsets"),
                sortedPerSource(*mix.rejectedOffsets, [](double offset) { return oneDecimal(offset) + u's'; }) },
            { QStringLiteral("pauses"), QString::number(pauseCount(recording)) },
            { QStringLiteral("pausedSeconds"), oneDecimal(recording.pausedSeconds()) } },
        QDateTime::currentDateTimeUtc());
}

void Recorder::sleptDuringCaptureMilestone(const Recording &recording, double seconds)
{
    emitMilestone(visitCategory, QStringLiteral("Slept during capture"),
        { { QStringLiteral("visit"), upperID(recording.id) }, { QStringLiteral("slept"), oneDecimal(seconds) },
            { QStringLiteral("sleeps"), QString::number(recording.slept ? recording.slept->count : 0) },
            { QStringLiteral("paused"), recording.isPaused() ? QStringLiteral("true") : QStringLiteral("false") } },
        QDateTime::currentDateTimeUtc());
}

void Recorder::unmixedSourceAudioHeldMilestone(const Recording &recording, const QStringList &held)
{
    emitMilestone(mixCategory, QStringLiteral("Unmixed source audio held"),
        { { QStringLiteral("visit"), upperID(recording.id) }, { QStringLiteral("held"), held.join(u',') } },
        QDateTime::currentDateTimeUtc());
}

void Recorder::qualityNotice(const Recording &recording, const CaptureQuality &quality)
{
    // Only a suspect verdict raises an issue; any other verdict returns silently.
    if (quality.verdict != CaptureQuality::Verdict::suspect)
        return;
    // Reasons are joined with ", and ". For example, two reasons A and B read "A, and B". The
    // silent and skipped sources go in the issue data.
    m_issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::sourceProducedNothing,
        QStringLiteral("This ") + captureNoun(recording) + QStringLiteral(" was not recorded properly: ")
            + quality.reasons.join(QStringLiteral(", and "))
            + QStringLiteral(". It has been sent to Velmora — check it before relying on the note."),
        { { QStringLiteral("visit"), upperID(recording.id) },
            { QStringLiteral("silent"), sourceList(quality.silentSources) },
            { QStringLiteral("skipped"), sourceList(quality.skippedSources) } },
        recording.account));
}

void Recorder::sleepNotice(const Recording &recording, double seconds)
{
    // Nothing is reported while paused or unless seconds exceed sleepNoticeThreshold. The negated
    // comparison also skips NaN. The message shows whole seconds, while the data keeps one
    // decimal.
    if (recording.isPaused() || !(seconds > sleepNoticeThreshold))
        return;
    m_issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::sleptDuringCapture,
        QStringLiteral("Your computer was asleep for ") + rounded(seconds) + QStringLiteral(" seconds during this ")
            + captureNoun(recording)
            + QStringLiteral(" — nothing was recorded while it was away. Say anything important from that time "
                             "again before you stop."),
        { { QStringLiteral("visit"), upperID(recording.id) }, { QStringLiteral("slept"), oneDecimal(seconds) },
            { QStringLiteral("sleeps"), QString::number(recording.slept ? recording.slept->count : 0) } },
        recording.account));
}

} // namespace velmora
