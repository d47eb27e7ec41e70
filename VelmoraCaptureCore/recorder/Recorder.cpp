#include "VelmoraCaptureCore/recorder/Recorder.h"

#include "Platform/BackgroundWork.h"

#include "Platform/SleepMonitor.h"
#include "VelmoraCaptureCore/capture/MixRunner.h"
#include "VelmoraCaptureCore/capture/TimeoutError.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"
#include "VelmoraCaptureCore/recorder/RecordingStoring.h"

#include "Platform/HostTime.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/Observable.h"

#include <QFile>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <future>

namespace velmora {

namespace {

QString upperID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

Recorder::Recorder(Sources sources, AudioDeviceMonitor &monitor, SleepMonitor &sleep, RecordingStoring &store,
    IssueReporter &issues, QString directory, QObject *parent)
    : Recorder(std::move(sources), monitor, sleep, store, issues, std::move(directory), Options {}, parent)
{
}

Recorder::Recorder(Sources sources, AudioDeviceMonitor &monitor, SleepMonitor &sleep, RecordingStoring &store,
    IssueReporter &issues, QString directory, Options options, QObject *parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_monitor(monitor)
    , m_sleep(sleep)
    , m_store(store)
    , m_issues(issues)
    , m_directory(std::move(directory))
    , m_options(std::move(options))
{
}

Recorder::~Recorder() = default;

void Recorder::setState(State state)
{
    assignIfChanged(m_state, std::move(state), [this] { emit stateChanged(); });
}

void Recorder::setLevels(Levels levels)
{
    assignIfChanged(m_levels, std::move(levels), [this] { emit levelsChanged(); });
}

void Recorder::setIsStarting(bool starting)
{
    assignIfChanged(m_isStarting, starting, [this] { emit isStartingChanged(); });
}

QDateTime Recorder::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

StrandedAudioAudit::InUse Recorder::holdInUse(std::vector<QUrl> files)
{
    if (!m_audit)
        return {};
    return m_audit->holdInUse(std::move(files));
}

const Recording *Recorder::activeRecording() const
{
    if (!m_state.is(State::Case::capturing) || m_isStopping)
        return nullptr;
    return m_state.recording();
}

bool Recorder::save(const Recording &recording)
{
    // The store reports its own failures; the capture goes on either way.
    return m_store.upsert(recording);
}

Recorder::Sources Recorder::sources(CaptureMode mode) const
{
    Sources chosen;
    for (const auto &source : m_sources) {
        const SourceKind kind = source->kind();
        if (kind == SourceKind::microphone || mode == CaptureMode::visit)
            chosen.push_back(source);
    }
    return chosen;
}

QString Recorder::fileStamp(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString Recorder::timestamp(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QUrl Recorder::mixedFileURL(const QString &folder, const QDateTime &date)
{
    return RecordingFileNames::freeMixedFile(folder, fileStamp(date));
}

std::vector<SourceTrack> Recorder::startSources(
    const std::vector<SourceFile> &sources, const QString &folder, const std::optional<QString> &account)
{
    RecordingFolder(folder).create();
    std::vector<SourceTrack> tracks;
    for (const auto &[source, url] : sources) {
        try {
            const SourceStart start = source->start(url, account);
            tracks.push_back({ source->kind(), url, start, std::nullopt });
        } catch (...) {
            // Every source of the list, the failed one and those not reached included: a stop releases what
            // a partial start set up and is harmless on a source that never started.
            for (const auto &[other, otherURL] : sources)
                other->stop();
            throw;
        }
    }
    return tracks;
}

QCoro::Task<void> Recorder::start(CaptureMode mode)
{
    if (!m_state.is(State::Case::idle) || m_isStarting)
        co_return;
    setIsStarting(true);

    const QUuid id = QUuid::createUuid();
    const QString stamp = fileStamp(now());
    const Sources chosen = sources(mode);
    // Taken at the press, for the recording and for what its sources tell of it alike.
    const std::optional<QString> account = m_accountHash ? m_accountHash() : std::nullopt;
    std::vector<SourceKind> kinds;
    for (const auto &source : chosen)
        kinds.push_back(source->kind());

    const QPointer<Recorder> self(this);
    std::exception_ptr failure;
    std::vector<SourceTrack> tracks;
    auto capture = std::make_unique<Capture>();
    try {
        capture->names = RecordingFileNames::claimSourceFiles(m_directory, stamp, kinds);
        // Held before the files exist, so that no scan can take a new capture's file for a stranded one.
        capture->held = holdInUse(capture->names.urls());
        std::vector<SourceFile> files;
        for (size_t i = 0; i < chosen.size(); ++i)
            files.emplace_back(chosen[i], capture->names.urls()[i]);
        // Named before the co_await: g++ 12 destroys a temporary in a co_await expression twice.
        std::function<std::vector<SourceTrack>()> startAll = [files = std::move(files), folder = m_directory, account] {
            return startSources(files, folder, account);
        };
        tracks = co_await runInBackground(std::move(startAll));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setIsStarting(false);
        std::rethrow_exception(failure);
    }

    m_capture = std::move(capture);
    startMonitors(account);

    Recording recording;
    recording.id = id;
    recording.startedAt = Date::now();
    recording.sources = std::move(tracks);
    recording.state = Recording::State::capturing();
    recording.startMode = mode;
    recording.account = account;
    save(recording);
    setState(State::capturing(recording));
    qCInfo(lcRecorder, "Recording %s started with %ld source(s)", qUtf8Printable(upperID(id)),
        long(recording.sources.size()));

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    telemetryQueue().async(
        [data = visitStartedData(recording, startedAt), startedAt] { visitStartedMilestone(data, startedAt); });
    setIsStarting(false);
}

void Recorder::startMonitors(const std::optional<QString> &account)
{
    const QPointer<Recorder> recorder(this);
    m_monitor.start(
        [recorder](AudioDeviceMonitor::Change change) {
            postToMainThread([recorder, change] {
                if (recorder)
                    recorder->handleDeviceChange(change);
            });
        },
        account);
    m_sleep.start([recorder](double seconds) {
        postToMainThread([recorder, seconds] {
            if (recorder)
                recorder->handleWake(seconds);
        });
    });
}

QCoro::Task<std::optional<Recording>> Recorder::stop()
{
    // A stop while the start is in flight leaves it alone: the capture comes up and the user, who sees it
    // running, ends it. Stopping it right after the start would turn a double press into a near-empty visit.
    if (!m_state.is(State::Case::capturing) || m_isStopping)
        co_return std::nullopt;
    co_return co_await finishCapture();
}

QCoro::Task<std::optional<Recording>> Recorder::finishCapture()
{
    m_isStopping = true;
    // The visit ends at the press: the sources may take a while to reach their stop.
    const uint64_t pressedAt = HostTime::now();
    // Every resumption checks that the recorder is still there, as the other coroutine owners do.
    const QPointer<Recorder> self(this);

    m_monitor.stop();
    m_sleep.stop();
    setLevels({});

    Recording record = *m_state.recording();
    record.endedAt = Date::now();
    record.closePause(*record.endedAt);

    const Sources stopping = sources(record.startMode.value_or(CaptureMode::visit));
    using Outcomes = std::vector<std::pair<SourceKind, std::optional<SourceOutcome>>>;
    std::function<Outcomes()> stopAll = [stopping, pressedAt] {
        // All at once, so that every side ends at the press: a source waits for a sound server that stands
        // still for a while before it gives up on the rest, and the next one would only begin then.
        std::vector<std::future<std::optional<SourceOutcome>>> stopped;
        for (const auto &source : stopping)
            stopped.push_back(std::async(std::launch::async, [source, pressedAt] { return source->stop(pressedAt); }));
        Outcomes outcomes;
        for (size_t i = 0; i < stopping.size(); ++i)
            outcomes.emplace_back(stopping[i]->kind(), stopped[i].get());
        return outcomes;
    };
    const Outcomes outcomes = co_await runInBackground(std::move(stopAll));
    if (!self)
        co_return std::nullopt;
    for (const auto &[kind, outcome] : outcomes) {
        const auto track = std::find_if(record.sources.begin(), record.sources.end(),
            [kind = kind](const SourceTrack &candidate) { return candidate.kind == kind; });
        if (track != record.sources.end())
            track->outcome = outcome;
    }

    record.state = Recording::State::mixing();
    save(record);
    setState(State::mixing(record));
    m_isStopping = false;
    // The sound server's view of the devices is read afterwards, off the stop's path: a server that stands
    // still must not hold the end of the visit.
    if (isTelemetryEnabled())
        telemetryQueue().async([record] { visitStoppedMilestone(record); });

    MixRunner &runner = m_options.mixRunner ? *m_options.mixRunner : MixRunner::shared();
    RecordingFileNames::Claim destination;
    StrandedAudioAudit::InUse mixedHeld;
    std::optional<MixResult> mixed;
    std::exception_ptr failure;
    try {
        destination = RecordingFileNames::claimMixedFile(m_directory, fileStamp(now()));
        const QUrl planned = destination.urls().front();
        QCoro::Task<AudioMixer::StagedMix> mixing = runner.mix(record.sources, planned, m_options.mixTimeout);
        const AudioMixer::StagedMix staged = co_await mixing;
        if (!self) {
            QFile::remove(staged.url.toLocalFile());
            co_return std::nullopt;
        }
        mixedHeld = holdInUse({ planned });
        // The claim is the coroutine's and is touched only by the commit while the coroutine waits.
        std::function<MixResult()> commit
            = [staged, claim = &destination] { return RecordingFileNames::commit(staged, *claim); };
        mixed = co_await runInBackground(std::move(commit));
        if (!self)
            co_return std::nullopt;
        if (mixed->url != planned)
            mixedHeld = holdInUse({ mixed->url });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;

    if (mixed) {
        Recording finished = record;
        finished.mixed = *mixed;
        mixCompletedMilestone(finished);
        const CaptureQuality quality = CaptureQuality::assess(finished, CaptureQuality::defaultTolerance);
        finished.quality = quality;
        finished.state = Recording::State::awaitingUpload();
        if (quality.verdict == CaptureQuality::Verdict::suspect)
            qualityNotice(finished, quality);
        if (save(finished)) {
            record = std::move(finished);
            setState(State::idle());
            discardSourceAudio(m_directory, record, quality.skippedSources);
        } else {
            // The index still names only the sources, so they stay, and the mixed file, which nothing
            // names, goes rather than be offered as stranded audio: the sources can be mixed again.
            RecordingFolder(m_directory).removeRecordingFile(mixed->url);
            mixedHeld.release();
            record.state = Recording::State::needsAttention(notSavedReason);
            m_issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::visitStoreFailed,
                notSavedMessage, { { QStringLiteral("visit"), upperID(record.id) } }, record.account));
            if (!save(record))
                m_unsaved.push_back(holdInUse(record.audioFiles()));
            setState(State::idle());
        }
    } else {
        const bool nothingCaptured = AudioMixer::MixError::isNoInputs(failure);
        record.state = Recording::State::needsAttention(nothingCaptured ? noAudioReason : notCombinedReason);
        m_issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::mixFailed,
            nothingCaptured ? noAudioMessage : notCombinedMessage,
            { { QStringLiteral("visit"), upperID(record.id) }, { QStringLiteral("error"), errorDescription(failure) } },
            record.account));
        if (!save(record))
            m_unsaved.push_back(holdInUse(record.audioFiles()));
        setState(State::idle());
    }
    // The index now names every file of the capture, or m_unsaved holds them.
    m_capture.reset();
    co_return record;
}

void Recorder::discardSourceAudio(
    const QString &folder, const Recording &recording, const std::vector<SourceKind> &skipped)
{
    const RecordingFolder recordings(folder);
    QStringList held;
    for (const SourceTrack &track : recording.sources) {
        const bool wasSkipped = std::find(skipped.begin(), skipped.end(), track.kind) != skipped.end();
        const bool capturedAudio = !track.outcome || track.outcome->framesWritten != 0;
        if (wasSkipped && capturedAudio) {
            held << toString(track.kind);
            continue;
        }
        // A file already gone, or one that cannot go, is no concern here: the audit lists what stays.
        recordings.removeRecordingFile(track.url);
    }
    if (held.isEmpty())
        return;
    qCInfo(lcRecorder, "Kept unmixed source audio (%s) for %s", qUtf8Printable(held.join(u',')),
        qUtf8Printable(upperID(recording.id)));
    unmixedSourceAudioHeldMilestone(recording, held);
}

void Recorder::pause()
{
    const Recording *running = activeRecording();
    if (!running || running->isPaused())
        return;
    const uint64_t hostTime = HostTime::now();
    for (const auto &source : sources(running->startMode.value_or(CaptureMode::visit)))
        source->pause(hostTime);
    Recording copy = *running;
    copy.openPause(Date::now());
    setLevels({});
    save(copy);
    setState(State::capturing(copy));
    qCInfo(lcRecorder, "Recording %s paused (%ld)", qUtf8Printable(upperID(copy.id)),
        long(copy.pauses ? copy.pauses->count : 0));
}

void Recorder::resume()
{
    const Recording *running = activeRecording();
    if (!running || !running->isPaused())
        return;
    const uint64_t hostTime = HostTime::now();
    for (const auto &source : sources(running->startMode.value_or(CaptureMode::visit)))
        source->resume(hostTime);
    Recording copy = *running;
    copy.closePause(Date::now());
    save(copy);
    setState(State::capturing(copy));
    qCInfo(lcRecorder, "Recording %s resumed after %ss paused in total", qUtf8Printable(upperID(copy.id)),
        qUtf8Printable(QString::asprintf("%.1f", copy.pausedSeconds())));
}

void Recorder::refreshLevels()
{
    const Recording *running = activeRecording();
    if (!running || running->isPaused())
        return;
    for (const auto &source : sources(running->startMode.value_or(CaptureMode::visit))) {
        const float value = source->meter()->value();
        const SourceKind kind = source->kind();
        const auto entry = m_levels.constFind(kind);
        // A level that is not a number never compares equal, so it is written every time.
        if (entry != m_levels.constEnd() && *entry == value)
            continue;
        m_levels.insert(kind, value);
        emit levelsChanged();
    }
}

void Recorder::handleDeviceChange(AudioDeviceMonitor::Change change)
{
    qCCritical(lcRecorder, "Audio device changed mid-recording: %s",
        change == AudioDeviceMonitor::Change::output ? "output" : "input");
}

void Recorder::handleWake(double seconds)
{
    const Recording *running = activeRecording();
    if (!running)
        return;
    Recording copy = *running;
    SleepLedger ledger = copy.slept.value_or(SleepLedger {});
    if (std::isfinite(seconds) && seconds >= 0)
        ledger.closedSeconds += seconds;
    ledger.count += 1;
    copy.slept = ledger;
    save(copy);
    setState(State::capturing(copy));
    qCInfo(lcRecorder, "Recording %s slept for %ss", qUtf8Printable(upperID(copy.id)),
        qUtf8Printable(QString::asprintf("%.1f", seconds)));
    sleptDuringCaptureMilestone(copy, seconds);
    sleepNotice(copy, seconds);
}

} // namespace velmora
