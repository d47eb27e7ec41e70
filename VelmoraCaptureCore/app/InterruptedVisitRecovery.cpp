/*
 * Recovers recordings that a previous run left unfinished, in two steps. firstPass walks the
 * interrupted recordings without touching audio. It marks each one that cannot be mixed again as
 * needing attention, queues the rest in store order, and reports one summary issue per account.
 * remix takes one queued recording, claims a fresh mixed-file name, and runs the mix on the
 * runner. It then commits the staged file on a background thread and stores the result as awaiting
 * upload, or marks the recording and reports the failure. isDiscarded is checked after each await,
 * so a recording deleted meanwhile gets no file or entry back.
 */
#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"

#include "Platform/BackgroundWork.h"
#include "VelmoraCaptureCore/capture/AudioMixer.h"
#include "VelmoraCaptureCore/capture/MixRunner.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/model/CaptureQuality.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingFileNames.h"
#include "VelmoraCaptureCore/recorder/RecordingFolder.h"
#include "VelmoraCaptureCore/recorder/RecordingStoring.h"
#include "VelmoraCaptureCore/recorder/StrandedAudioAudit.h"
#include "VelmoraCaptureCore/service/ErrorDescription.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace velmora {

namespace {

const QString milestoneCategory = QStringLiteral("visit");

QString upperID(const QUuid &id)
{
    // Visit ids in issues and milestones are written as the uuid without braces, in upper case.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool hasAudio(const SourceTrack &track)
{
    // A track with no outcome counts as having audio; only a recorded outcome of zero frames rules
    // it out.
    return !track.outcome || track.outcome->framesWritten != 0;
}

} // namespace

InterruptedVisitRecovery::FirstPass InterruptedVisitRecovery::firstPass(
    RecordingStoring &store, const IssueReporter &issues)
{
    FirstPass pass;
    // Told to each clinician of their own visits, in the order their first one was met.
    std::vector<std::pair<std::optional<QString>, int>> markedOf;
    for (Recording recording : store.interrupted()) {
        std::optional<QString> reason;
        // The reasons are tried in order, and the first match wins: unfinished sources, then no
        // source with audio, then no source with written frames whose file still exists.
        if (!recording.unfinishedSources().empty()) {
            reason = unfinishedReason;
        } else if (std::none_of(recording.sources.begin(), recording.sources.end(), hasAudio)) {
            reason = noAudioReason;
        } else if (std::none_of(recording.sources.begin(), recording.sources.end(), [](const SourceTrack &track) {
                       return track.outcome && track.outcome->framesWritten != 0
                           && QFileInfo::exists(track.url.toLocalFile());
                   })) {
            reason = notCombinedReason;
        }
        if (!reason) {
            pass.queue.push_back(std::move(recording));
            continue;
        }
        recording.state = Recording::State::needsAttention(*reason);
        store.upsert(recording);
        ++pass.marked;
        const auto same = std::find_if(
            markedOf.begin(), markedOf.end(), [&](const auto &entry) { return entry.first == recording.account; });
        if (same != markedOf.end())
            ++same->second;
        else
            markedOf.emplace_back(recording.account, 1);
    }
    for (const auto &[account, marked] : markedOf) {
        // One degraded issue per account, carrying that account and its count. For example, three
        // marked visits give "3 visits did not finish processing last time…".
        issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::sourceProducedNothing,
            summaryMessage(marked), { { QStringLiteral("count"), QString::number(marked) } }, account));
    }
    return pass;
}

QString InterruptedVisitRecovery::summaryMessage(int count)
{
    // Only exactly one takes the singular: 0 gives "0 visits".
    return QString::number(count) + (count == 1 ? QStringLiteral(" visit") : QStringLiteral(" visits"))
        + QStringLiteral(" did not finish processing last time. The audio is still in the recordings folder.");
}

QCoro::Task<> InterruptedVisitRecovery::remix(Recording recording, Remix with)
{
    const QString visit = upperID(recording.id);
    MixRunner &runner = with.runner ? *with.runner : MixRunner::shared();
    const QDateTime now = with.clock ? with.clock() : QDateTime::currentDateTime();

    // Named for the time of the re-mix; a claimed name keeps another re-mix or a visit's mix in the same
    // second from taking it, and the commit never replaces a file.
    RecordingFileNames::Claim destination;
    StrandedAudioAudit::InUse held;
    std::optional<MixResult> mixed;
    std::exception_ptr failure;
    try {
        // Stamped with the time of the re-mix, not of the visit.
        destination = RecordingFileNames::claimMixedFile(with.directory, Recorder::fileStamp(now));
        const QUrl planned = destination.urls().front();
        // The planned file is held before the mix begins, so the audit's scans skip it while it is
        // still being written.
        if (with.audit)
            held = with.audit->holdInUse({ planned });
        // Calls are made apart from their co_await: g++ 12 can destroy the argument temporaries of a
        // co_await expression twice.
        QCoro::Task<AudioMixer::StagedMix> mixing = runner.mix(recording.sources, planned, with.timeout);
        const AudioMixer::StagedMix staged = co_await std::move(mixing);
        // Checked once the mix returns: for a recording deleted during the mix, the staged file is
        // removed, any removal error is ignored, and nothing else is done.
        if (with.store.isDiscarded(recording.id)) {
            std::error_code ignored;
            std::filesystem::remove(staged.url.toLocalFile().toStdString(), ignored);
            co_return;
        }
        std::function<MixResult()> commit
            = [staged, claim = &destination] { return RecordingFileNames::commit(staged, *claim); };
        QCoro::Task<MixResult> committing = runInBackground(std::move(commit));
        mixed = co_await std::move(committing);
        // The commit can settle on a file other than the planned one; the hold is then taken on
        // the file that was actually written.
        if (with.audit && mixed->url != planned)
            held = with.audit->holdInUse({ mixed->url });
    } catch (...) {
        // Failures of the claim, the mix or the commit are kept rather than handled here, so that
        // one path below marks and reports them.
        failure = std::current_exception();
    }

    if (mixed) {
        if (with.store.isDiscarded(recording.id)) {
            // Deleted while the commit ran: the store would ignore the save and leave the file stranded.
            RecordingFolder(with.directory).removeRecordingFile(mixed->url);
            co_return;
        }
        Recording finished = recording;
        finished.mixed = *mixed;
        // Quality is assessed with qualityTolerance; its skippedSources are the sources whose
        // audio is deleted after the save succeeds.
        const CaptureQuality quality = CaptureQuality::assess(finished, qualityTolerance);
        finished.quality = quality;
        finished.state = Recording::State::awaitingUpload();
        if (!with.store.upsert(finished)) {
            // The index still names only the sources and still says mixing: they stay for the next launch
            // to mix again, and the new file, which nothing names, goes rather than be offered as stranded.
            RecordingFolder(with.directory).removeRecordingFile(mixed->url);
            held.release();
            with.issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::visitStoreFailed,
                remixNotSavedMessage, { { QStringLiteral("visit"), visit } }, recording.account));
            CrashReporting::milestone(milestoneCategory, QStringLiteral("Interrupted visit re-mix failed"),
                { { QStringLiteral("visit"), visit }, { QStringLiteral("error"), Recorder::notSavedReason } });
            co_return;
        }
        recording = std::move(finished);
        // The hold ends only once the store names the file, so the audit never sees an unnamed
        // mixed file.
        held.release();
        // Source audio is deleted only after the save succeeded, so a failed save never loses raw
        // audio.
        Recorder::discardSourceAudio(with.directory, recording, quality.skippedSources);
        QStringList skipped;
        for (SourceKind kind : quality.skippedSources)
            skipped << toString(kind);
        CrashReporting::milestone(milestoneCategory, QStringLiteral("Interrupted visit re-mixed"),
            { { QStringLiteral("visit"), visit },
                { QStringLiteral("duration"), QString::asprintf("%.1f", mixed->duration) },
                { QStringLiteral("skipped"), skipped.join(u',') },
                { QStringLiteral("suspect"),
                    quality.verdict == CaptureQuality::Verdict::suspect ? QStringLiteral("true")
                                                                        : QStringLiteral("false") } });
        co_return;
    }

    // A recording the user deleted meanwhile is gone: nothing to mark or report.
    if (with.store.isDiscarded(recording.id))
        co_return;
    const QString description = errorDescription(failure);
    // A mix error for no inputs gives noAudioReason; any other failure gives notCombinedReason.
    recording.state = Recording::State::needsAttention(
        AudioMixer::MixError::isNoInputs(failure) ? noAudioReason : notCombinedReason);
    with.store.upsert(recording);
    // Reported as failed with recovered=true and the recording's own account, while the sources
    // stay on disk.
    with.issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::mixFailed, remixFailedMessage,
        { { QStringLiteral("visit"), visit }, { QStringLiteral("error"), description },
            { QStringLiteral("recovered"), QStringLiteral("true") } },
        recording.account));
    CrashReporting::milestone(milestoneCategory, QStringLiteral("Interrupted visit re-mix failed"),
        { { QStringLiteral("visit"), visit }, { QStringLiteral("error"), description } });
}

} // namespace velmora
