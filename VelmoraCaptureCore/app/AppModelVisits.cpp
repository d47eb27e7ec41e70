/*
 * Starts and stops visits and keeps the capture fault text the views show. startVisit checks that
 * the recorder is idle and someone is signed in, asks for microphone access and judges free disk
 * space. It then puts the signed-in account into the services for the recorder to stamp while it
 * starts. stopVisit tells the calls coordinator, stops the recorder, stores the finished
 * recording, refreshes delivery's pending list and delivers the recording if it awaits upload.
 * When a visit's fault text differs before and after delivery, noteDelivery swaps in the delivered
 * text once delivery succeeds and the visit has left the store.
 */
#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/app/AppModelServices.h"
#include "VelmoraCaptureCore/app/AppUpdater.h"
#include "VelmoraCaptureCore/app/FreeSpace.h"
#include "VelmoraCaptureCore/app/HotkeyController.h"
#include "VelmoraCaptureCore/app/VisitFaultText.h"
#include "VelmoraCaptureCore/calls/CallCoordinator.h"
#include "VelmoraCaptureCore/capture/MicRecorder.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/Recorder.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"
#include "VelmoraCaptureCore/service/ErrorDescription.h"
#include "VelmoraCaptureCore/service/SessionModel.h"

#include "Platform/MemoryRelease.h"

#include <QPointer>

namespace velmora {

namespace {

QList<Recording> toList(const std::vector<Recording> &recordings)
{
    return QList<Recording>(recordings.begin(), recordings.end());
}

} // namespace

void AppModel::noteDelivery()
{
    // Only stopVisit arms a fault that changes with delivery; without one there is nothing to do.
    if (!m_faultUntilDelivered)
        return;
    // Copied because its fields are still needed after the optional is reset below.
    const FaultUntilDelivered waiting = *m_faultUntilDelivered;
    const RecordingStore &deliveryStore = delivery().store();
    // A confirmed delivery takes the visit out of the store; one deleted meanwhile was not delivered.
    if (deliveryStore.isDiscarded(waiting.visit))
        return;
    // The visit is still stored, so this delivery was for another visit and the watch stays armed.
    for (const Recording &stored : deliveryStore.all())
        if (stored.id == waiting.visit)
            return;
    QObject::disconnect(m_deliveryWatch);
    m_faultUntilDelivered.reset();
    // A later start or stop has said something else meanwhile.
    if (m_captureFault == waiting.beforeDelivery)
        setCaptureFault(waiting.afterDelivery);
}

std::optional<QString> AppModel::visitOwner() const
{
    return session().isSignedIn() ? session().accountName() : std::nullopt;
}

QCoro::Task<> AppModel::startVisit(CaptureMode mode)
{
    // A start while the recorder is not idle, or is still starting, is ignored and leaves the
    // fault text as it was.
    if (!recorder().state().is(Recorder::State::Case::idle) || recorder().isStarting())
        co_return;
    // Clears the previous fault so that each attempt shows only its own outcome.
    setCaptureFault(std::nullopt);
    // A visit without its account would be delivered to whichever account signs in next.
    if (!visitOwner()) {
        setCaptureFault(HotkeyController::signedOutBody);
        co_return;
    }

    // The model may be destroyed during any co_await, so self is checked after each await before
    // members are touched.
    QPointer<AppModel> self(this);
    // Apart from the co_await: g++ 12 can destroy the argument temporaries of a co_await expression twice.
    QCoro::Task<MicRecorder::Authorization> asking = MicRecorder::requestAuthorization();
    const MicRecorder::Authorization access = co_await std::move(asking);
    if (!self)
        co_return;
    // At login the server may still be starting: that is no refusal, and the next start asks again.
    if (access == MicRecorder::Authorization::notDetermined) {
        setCaptureFault(VisitFaultText::audioServerAwayText);
        issues().report(
            CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::captureStartFailed, *m_captureFault,
                { { QStringLiteral("mode"), toString(mode) }, { QStringLiteral("error"), *m_captureFault } }));
        co_return;
    }
    if (access != MicRecorder::Authorization::authorized) {
        setCaptureFault(VisitFaultText::microphoneOffText);
        issues().report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::permissionDenied,
            *m_captureFault, { { QStringLiteral("device"), QStringLiteral("microphone") } }));
        co_return;
    }

    // judge returns refused or low only for a known byte count, so *free is read only in those two
    // cases.
    const std::optional<uint64_t> free = FreeSpace::available(recordingsDirectory());
    const FreeSpace::Verdict verdict = FreeSpace::judge(free);
    switch (verdict.kind) {
    case FreeSpace::Verdict::Case::refused:
        setCaptureFault(FreeSpace::notEnoughSpaceText(*free));
        issues().report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::captureStartFailed,
            *m_captureFault, { { QStringLiteral("availableBytes"), QString::number(*free) } }));
        co_return;
    // Low space is reported as degraded, but the start goes on.
    case FreeSpace::Verdict::Case::low:
        issues().report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::captureStartFailed,
            FreeSpace::lowSpaceText(verdict.minutesLeft),
            { { QStringLiteral("availableBytes"), QString::number(*free) } }));
        break;
    case FreeSpace::Verdict::Case::unchecked:
    case FreeSpace::Verdict::Case::enough:
        break;
    }

    // Signed out while the microphone was asked for.
    m_services->visitAccount = visitOwner();
    if (!m_services->visitAccount) {
        setCaptureFault(HotkeyController::signedOutBody);
        co_return;
    }
    // The exception is kept rather than handled inside the catch, so that self is checked and
    // visitAccount cleared on success and failure alike.
    std::exception_ptr failure;
    try {
        co_await recorder().start(mode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The account is only needed while the recorder starts.
    m_services->visitAccount.reset();
    if (!failure) {
        calls().captureStarted();
        co_return;
    }
    const QString description = errorDescription(failure);
    // A failure in visit mode shows its description followed by visitStartHint; in other modes it
    // shows the description alone.
    setCaptureFault(mode == CaptureMode::visit ? description + VisitFaultText::visitStartHint : description);
    issues().report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::captureStartFailed,
        *m_captureFault, { { QStringLiteral("mode"), toString(mode) }, { QStringLiteral("error"), description } }));
}

QCoro::Task<> AppModel::stopVisit()
{
    // Before the recorder stops, so that a stop prompt on offer is taken as answered.
    calls().captureStopped();
    QPointer<AppModel> self(this);
    const std::optional<Recording> finished = co_await recorder().stop();
    if (!self)
        co_return;
    // No recording came back, so nothing is stored or delivered, but the updater still hears that
    // the visit ended.
    if (!finished) {
        updates().delegate().visitEnded();
        co_return;
    }

    // fault is the text shown now. deliveredFault, taken from the same recording with true, is the
    // text noteDelivery swaps in later.
    const std::optional<QString> fault = VisitFaultText::text(*finished, false);
    setCaptureFault(fault);
    // Drops any watch left from an earlier visit, so only this visit's delivery can change the
    // fault.
    QObject::disconnect(m_deliveryWatch);
    m_faultUntilDelivered.reset();
    const std::optional<QString> deliveredFault = VisitFaultText::text(*finished, true);
    // A watch is armed only when both texts exist and differ.
    if (fault && deliveredFault && *fault != *deliveredFault) {
        m_faultUntilDelivered = FaultUntilDelivered { finished->id, *fault, *deliveredFault };
        m_deliveryWatch = connect(&delivery(), &DeliveryCoordinator::statusChanged, this, [this] {
            if (delivery().status().kind == DeliveryCoordinator::Status::Case::delivered)
                noteDelivery();
        });
    }

    RecordingStore &store = delivery().store();
    store.upsert(*finished);
    delivery().setPending(toList(store.all()));
    // Only a recording awaiting upload is delivered at once; any other stays in the pending list.
    if (finished->state.is(Recording::State::Case::awaitingUpload)) {
        // The call is made apart from the co_await: g++ 12 can destroy the argument temporaries of a
        // co_await expression twice.
        QCoro::Task<> delivering = delivery().deliver(*finished);
        co_await std::move(delivering);
        if (!self)
            co_return;
    }
    updates().delegate().visitEnded();
    MemoryRelease::shared().schedule();
}

} // namespace velmora
