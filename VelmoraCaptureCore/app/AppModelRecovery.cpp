/*
 * Re-mixes visits left unfinished by an earlier run, then hands every stored recording to
 * delivery. recoverInterruptedVisits asks InterruptedVisitRecovery for a first pass over the store
 * and refreshes delivery's pending list whenever that pass found anything. It logs a milestone
 * naming the queued visits and hands the queue to a detached coroutine. That coroutine re-mixes
 * the visits one after another through remixInterruptedVisit, then rebuilds the pending list and
 * awaits a delivery sweep. A QPointer lets the coroutine notice a destroyed model between steps.
 */
#include "VelmoraCaptureCore/app/AppModel.h"

#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"

#include <QPointer>
#include <QStringList>

namespace velmora {

namespace {

QList<Recording> toList(const std::vector<Recording> &recordings)
{
    return QList<Recording>(recordings.begin(), recordings.end());
}

QCoro::Task<> remixQueue(QPointer<AppModel> model, std::vector<Recording> queue)
{
    for (Recording &recording : queue) {
        // Once the model is gone, each remaining recording is skipped rather than re-mixed.
        if (!model)
            continue;
        // Called apart from the co_await: g++ 12 can destroy the argument temporaries of a co_await
        // expression twice.
        QCoro::Task<> remixing = model->remixInterruptedVisit(std::move(recording));
        co_await std::move(remixing);
    }
    if (!model)
        co_return;
    // Rebuilt after every re-mix so that the pending list matches what the re-mixes left in the
    // store.
    model->delivery().setPending(toList(model->delivery().store().all()));
    co_await model->delivery().sweep();
}

} // namespace

void AppModel::recoverInterruptedVisits()
{
    InterruptedVisitRecovery::FirstPass pass = InterruptedVisitRecovery::firstPass(store(), issues());
    // An empty queue with nothing marked leaves delivery untouched.
    if (pass.queue.empty() && pass.marked == 0)
        return;
    delivery().setPending(toList(delivery().store().all()));
    // A pass that only marked recordings needs nothing beyond the refreshed pending list.
    if (pass.queue.empty())
        return;

    QStringList ids;
    for (const Recording &recording : pass.queue)
        ids << recording.id.toString(QUuid::WithoutBraces).toUpper();
    CrashReporting::milestone(QStringLiteral("visit"), QStringLiteral("Interrupted visit re-mix started"),
        { { QStringLiteral("count"), QString::number(pass.queue.size()) },
            { QStringLiteral("visits"), ids.join(u',') } });
    // Not kept: the task runs to its end by itself, and stops re-mixing once the model is gone.
    remixQueue(QPointer<AppModel>(this), std::move(pass.queue));
}

QCoro::Task<> AppModel::remixInterruptedVisit(Recording recording)
{
    QCoro::Task<> remixing = InterruptedVisitRecovery::remix(std::move(recording),
        InterruptedVisitRecovery::Remix {
            .store = store(), .issues = issues(), .directory = recordingsDirectory(), .audit = &audit(), .clock = {} });
    co_await std::move(remixing);
}

} // namespace velmora
