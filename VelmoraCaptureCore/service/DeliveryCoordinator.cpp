#include "VelmoraCaptureCore/service/DeliveryCoordinator.h"

#include "Platform/ContinuousClock.h"
#include "Platform/HostTime.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/NetworkMonitor.h"
#include "Platform/Observable.h"
#include "VelmoraCaptureCore/diagnostics/CaptureIssue.h"
#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/ErrorDescription.h"
#include "VelmoraCaptureCore/service/VisitUploading.h"

#include <QFileInfo>

#include <algorithm>

namespace velmora {

namespace {

const QString breadcrumbCategory = QStringLiteral("delivery");

QString identifier(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool isSignedOutError(const std::exception_ptr &error)
{
    return APIError::isKind(error, APIError::Kind::notAuthenticated)
        || APIError::isKind(error, APIError::Kind::sessionExpired);
}

} // namespace

DeliveryCoordinator::DeliveryCoordinator(RecordingStore &store, VisitUploading &api, IssueReporter &issues,
    NetworkMonitor &network, AccountSource signedInAccount, QObject *parent)
    : DeliveryCoordinator(store, api, issues, network, std::move(signedInAccount), Options(), parent)
{
}

DeliveryCoordinator::DeliveryCoordinator(RecordingStore &store, VisitUploading &api, IssueReporter &issues,
    NetworkMonitor &network, AccountSource signedInAccount, Options options, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_api(api)
    , m_issues(issues)
    , m_network(network)
    , m_signedInAccount(std::move(signedInAccount))
    , m_retryWaits(options.retryWaits)
    , m_sleeper(options.sleeper ? std::move(options.sleeper) : Sleeper(&sleepOnContinuousClock))
{
    refreshPending();
}

DeliveryCoordinator::~DeliveryCoordinator()
{
    // Ends the loop's wait, so that its last cycle finds the coordinator gone and ends.
    m_stop.cancel();
}

void DeliveryCoordinator::setPending(QList<Recording> pending)
{
    assignIfChanged(m_pending, std::move(pending), [this] { emit pendingChanged(); });
}

void DeliveryCoordinator::start()
{
    QPointer<DeliveryCoordinator> self(this);
    m_network.start([self] {
        postToMainThread([self] {
            if (self) {
                // Not awaited: the sweep runs to its end on its own.
                QCoro::Task<> sweep = self->sweep();
            }
        });
    });
    m_retryLoop.emplace(retryLoop(self, m_stop));
}

QCoro::Task<> DeliveryCoordinator::retryLoop(QPointer<DeliveryCoordinator> self, CancellationToken token)
{
    std::size_t step = 0;
    while (self && !token.isCancelled()) {
        // Counted before the sweep: a sweep that delivered everything is still followed by a back-off wait.
        const std::vector<Recording> waiting = self->m_store.awaitingUpload();
        const bool foundWork = std::any_of(
            waiting.begin(), waiting.end(), [&](const Recording &recording) { return self->mayDeliver(recording); });
        co_await self->sweep();
        if (!self || token.isCancelled())
            co_return;
        const std::size_t index = foundWork ? std::min<std::size_t>(step, 3) + 1 : 0;
        const Sleeper sleeper = self->m_sleeper;
        co_await sleeper(self->m_retryWaits[index], token);
        step = index;
        // Through the event loop once a round, whatever the sweep and the wait did: neither may suspend (a
        // wait that could not be armed, nothing to deliver), and the thread must not be held.
        co_await sleepFor(std::chrono::milliseconds(0));
    }
}

QCoro::Task<> DeliveryCoordinator::sweep()
{
    if (m_isSweeping)
        co_return;
    m_isSweeping = true;
    const std::vector<Recording> list = m_store.awaitingUpload();
    refreshPending();
    if (!list.empty() && m_api.isSignedIn() && m_network.isReachable()) {
        QPointer<DeliveryCoordinator> self(this);
        for (const Recording &listed : list) {
            if (!m_api.isSignedIn())
                break;
            // The list is a snapshot: the visit-end delivery may have confirmed an entry since, or the
            // user deleted it, and an earlier failure may have changed its count.
            const std::optional<Recording> current = stillAwaiting(listed.id);
            if (!current || !mayDeliver(*current))
                continue;
            co_await deliver(*current);
            if (!self)
                co_return;
        }
    }
    m_isSweeping = false;
}

QCoro::Task<> DeliveryCoordinator::deliver(Recording recording)
{
    const QUuid id = recording.id;
    if (m_inFlight.contains(id) || !mayDeliver(recording))
        co_return;
    m_inFlight.insert(id);
    const QString visit = identifier(id);

    if (!recording.mixed || !QFileInfo::exists(recording.mixed->url.toLocalFile())) {
        // Nothing can be uploaded, now or later: retrying would fail the same way for ever.
        markNeedsAttention(recording, recording.mixed ? missingFileReason : missingMixReason);
        m_issues.report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::mixFailed, missingMixMessage,
            { { QStringLiteral("visit"), visit } }, recording.account));
        refreshPending();
        m_inFlight.remove(id);
        co_return;
    }

    setStatus(Status::uploading(id, recording.account.value_or(QString())));
    Recording working = recording;
    working.deliveryAttempts += 1;
    const int64_t attempt = working.deliveryAttempts;
    const uint64_t startedAt = HostTime::continuousNow();
    CrashReporting::milestone(breadcrumbCategory, QStringLiteral("Delivery attempt"),
        { { QStringLiteral("visit"), visit }, { QStringLiteral("attempt"), QString::number(attempt) },
            { QStringLiteral("audioDuration"), QString::asprintf("%.1f", recording.mixed->duration) } });

    QPointer<DeliveryCoordinator> self(this);
    // Checked against the visit's account just before, with nothing in between: the whole delivery goes for
    // this sign-in, and stops once it has ended.
    const SignInScope signIn = m_api.currentSignIn();
    bool signInEnded = false;
    std::optional<QString> serverID;
    std::exception_ptr failure;
    try {
        serverID = co_await m_api.upload(makeUpload(recording, attempt), signIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        if (m_store.isDiscarded(id)) {
            setStatus(Status::idle());
        } else if (APIError::isKind(failure, APIError::Kind::signInChanged)) {
            // Its account signed out, or another signed in, on the way: it waits for its account as if it had
            // never been tried, and no one signed in now is told of it.
            qCInfo(lcDelivery, "Delivery of %s stopped: the sign-in it was sent for has ended", qUtf8Printable(visit));
            setStatus(Status::idle());
            signInEnded = true;
        } else {
            const QString description = errorDescription(failure);
            working.lastDeliveryError = description;
            m_store.upsert(working);
            setStatus(Status::failed(description, recording.account.value_or(QString())));
            m_issues.report(CaptureIssue(
                attempt < failedFromAttempt ? CaptureIssue::Severity::degraded : CaptureIssue::Severity::failed,
                CaptureIssue::Code::uploadFailed, isSignedOutError(failure) ? signedOutMessage : retryingMessage,
                { { QStringLiteral("visit"), visit }, { QStringLiteral("attempts"), QString::number(attempt) },
                    { QStringLiteral("error"), description } },
                recording.account));
        }
    } else {
        working.state = Recording::State::uploaded(*serverID);
        working.lastDeliveryError.reset();
        if (m_store.isDiscarded(id)) {
            // The user deleted the visit while it was on its way: take it back off the service.
            std::exception_ptr undoFailure;
            try {
                co_await m_api.deleteRecording(*serverID, signIn);
            } catch (...) {
                undoFailure = std::current_exception();
            }
            if (!self)
                co_return;
            if (APIError::isKind(undoFailure, APIError::Kind::signInChanged)) {
                // Not to be asked, nor told, in the name of whoever is signed in now.
                qCWarning(lcDelivery, "%s, deleted while uploading, stays on the service: its sign-in has ended",
                    qUtf8Printable(*serverID));
            } else if (!undoFailure) {
                qCInfo(lcDelivery, "Removed %s, deleted while uploading", qUtf8Printable(*serverID));
                CrashReporting::milestone(breadcrumbCategory, QStringLiteral("Upload undone after delete"),
                    { { QStringLiteral("visit"), visit }, { QStringLiteral("serverID"), *serverID } });
            } else {
                m_issues.report(
                    CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::deleteFailed, undoFailedMessage,
                        { { QStringLiteral("visit"), visit }, { QStringLiteral("serverID"), *serverID },
                            { QStringLiteral("error"), errorDescription(undoFailure) } },
                        recording.account));
            }
            setStatus(Status::idle());
        } else {
            const uint64_t elapsedNs = HostTime::continuousNow() - startedAt;
            m_store.confirm(working);
            setStatus(Status::delivered(*serverID, recording.account.value_or(QString())));
            qCInfo(lcDelivery, "Delivered %s as %s", qUtf8Printable(visit), qUtf8Printable(*serverID));
            CrashReporting::milestone(breadcrumbCategory, QStringLiteral("Delivered"),
                { { QStringLiteral("visit"), visit }, { QStringLiteral("serverID"), *serverID },
                    { QStringLiteral("attempt"), QString::number(working.deliveryAttempts) },
                    { QStringLiteral("elapsedMs"), QString::number(elapsedNs / 1'000'000) } });
        }
    }
    refreshPending();
    m_inFlight.remove(id);

    // Its own account signed in again while it was on its way: the sweep of that sign-in passed it over as
    // in flight, so it goes now rather than at the retry loop's next round. Under the same idempotency key,
    // so the service registers it once.
    if (signInEnded && m_api.isSignedIn() && m_network.isReachable()) {
        if (const std::optional<Recording> current = stillAwaiting(id); current && mayDeliver(*current)) {
            qCInfo(lcDelivery, "Delivering %s again under its account's new sign-in", qUtf8Printable(visit));
            co_await deliver(*current);
        }
    }
}

VisitUpload DeliveryCoordinator::makeUpload(const Recording &recording, int64_t attempt)
{
    VisitUpload upload;
    if (recording.mixed) {
        upload.fileURL = recording.mixed->url;
        upload.duration = recording.mixed->duration;
    }
    upload.recordedAt = recording.startedAt.toQDateTime();
    upload.idempotencyKey = identifier(recording.id);
    upload.retryCount = int(attempt - 1);
    upload.isDictation = recording.startMode == CaptureMode::dictation;
    if (recording.quality)
        upload.quality = API::CaptureQuality(*recording.quality);
    return upload;
}

bool DeliveryCoordinator::mayDeliver(const Recording &recording) const
{
    // Without a sign-in the attempt fails by itself and tells the user to sign in.
    return !m_api.isSignedIn() || recording.belongsTo(signedInAccount());
}

std::optional<QString> DeliveryCoordinator::signedInAccount() const
{
    if (!m_api.isSignedIn() || !m_signedInAccount)
        return std::nullopt;
    return m_signedInAccount();
}

bool DeliveryCoordinator::Status::isFor(const std::optional<QString> &signedInAccount) const
{
    return account.isEmpty() || !signedInAccount || Recording::accountHash(*signedInAccount) == account;
}

DeliveryCoordinator::Status DeliveryCoordinator::statusForSignedIn() const
{
    return m_status.isFor(signedInAccount()) ? m_status : Status::idle();
}

std::optional<Recording> DeliveryCoordinator::stillAwaiting(const QUuid &id) const
{
    if (m_store.isDiscarded(id))
        return std::nullopt;
    for (Recording &recording : m_store.all()) {
        if (recording.id == id && recording.state.is(Recording::State::Case::awaitingUpload))
            return std::move(recording);
    }
    return std::nullopt;
}

void DeliveryCoordinator::markNeedsAttention(const Recording &recording, const QString &reason)
{
    Recording stored = recording;
    stored.state = Recording::State::needsAttention(reason);
    m_store.upsert(stored);
}

void DeliveryCoordinator::refreshPending()
{
    const std::vector<Recording> all = m_store.all();
    setPending(QList<Recording>(all.begin(), all.end()));
}

void DeliveryCoordinator::setStatus(Status status)
{
    assignIfChanged(m_status, std::move(status), [this] { emit statusChanged(); });
}

} // namespace velmora
