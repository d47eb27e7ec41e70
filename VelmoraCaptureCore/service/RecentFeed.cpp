/*
 * Keeps the recent-recordings list by merging the store's local recordings, filtered to the
 * signed-in account, with the last page the service returned for that same account. refresh
 * rebuilds the local rows at once, then loads the service's page. A generation counter and the
 * account captured at the start let only the latest answer for the asking account apply; each
 * refresh and each failed delete advances the counter. remove deletes on the service first when
 * the row has a service identifier, then discards the local recording and refreshes. State and
 * rows change only through setState and setEntries, which notify only when the value differs.
 */
#include "VelmoraCaptureCore/service/RecentFeed.h"

#include "Platform/Log.h"
#include "Platform/Observable.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/ErrorDescription.h"
#include "VelmoraCaptureCore/service/RecordingBrowsing.h"
#include "VelmoraCaptureCore/service/TransportError.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>
#include <numeric>

namespace velmora {

namespace {

// Keeps the store's order; merge walks it backwards so the last stored recording comes first.
std::vector<Recording> visibleTo(const std::vector<Recording> &local, const std::optional<QString> &account)
{
    std::vector<Recording> visible;
    visible.reserve(local.size());
    std::copy_if(local.begin(), local.end(), std::back_inserter(visible),
        [&](const Recording &recording) { return RecentFeed::isVisible(recording, account); });
    return visible;
}

/// Whether a failure means no answer came (the service out of reach), as opposed to an answer that
/// refused the request.
bool isOutOfReach(const std::exception_ptr &failure)
{
    // Rethrows only to tell the failure's type apart: an API error counts as out of reach for its
    // unreachable kind only, a transport error always, and anything else never.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error.kind() == APIError::Kind::unreachable;
    } catch (const TransportError &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

RecentFeed::RecentFeed(RecordingBrowsing &api, RecordingStore &store, IssueReporter &issues,
    HeldReasonSource heldReason, AccountSource signedInAccount, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_store(store)
    , m_issues(issues)
    , m_heldReason(std::move(heldReason))
    , m_signedInAccount(std::move(signedInAccount))
{
    // No service page exists yet and m_serverAccount is empty, so the first list holds only
    // visible local rows.
    m_entries = merge(visibleTo(m_store.all(), currentAccount()), {});
}

bool RecentFeed::isVisible(const Recording &recording, const std::optional<QString> &signedInAccount)
{
    return recording.belongsTo(signedInAccount);
}

std::optional<QString> RecentFeed::currentAccount() const
{
    // Both a sign-in and a set account source are needed; a source that returns none also yields
    // none.
    if (!m_api.isSignedIn() || !m_signedInAccount)
        return std::nullopt;
    return m_signedInAccount();
}

int RecentFeed::nextGeneration()
{
    // Stops rather than wrap, since a wrapped counter could let a stale answer match the current
    // generation again.
    if (m_generation == std::numeric_limits<int>::max())
        qFatal("RecentFeed: load generation overflowed");
    return ++m_generation;
}

QCoro::Task<> RecentFeed::refresh()
{
    const int generation = nextGeneration();
    // One snapshot serves both rebuilds, so recordings stored during the load appear only on a
    // later refresh or rebuild.
    const std::vector<Recording> local = m_store.all();
    rebuild(local);
    if (!m_api.isSignedIn()) {
        setState(State::signedOut());
        co_return;
    }
    setState(State::loading());
    const std::optional<QString> account = currentAccount();

    // Tells whether the feed was destroyed while this coroutine waited on the service.
    QPointer<RecentFeed> self(this);
    std::optional<QList<API::RecordingSummary>> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await m_api.recentRecordings(pageSize);
    } catch (...) {
        failure = std::current_exception();
    }
    // A later refresh, a failed delete or another account's sign-in makes this answer stale.
    if (!self || generation != m_generation || account != currentAccount())
        co_return;
    if (APIError::isKind(failure, APIError::Kind::signInChanged)) {
        // The same account signed out and in again while it loaded: its list is loaded for the new sign-in.
        co_await refresh();
        co_return;
    }

    if (loaded) {
        m_serverRecordings = std::move(*loaded);
        // Pairs the page with its account so rebuild drops it once another account, or nobody, is
        // signed in.
        m_serverAccount = account;
        rebuild(local);
        setState(State::loaded());
        co_return;
    }
    // Any other failure leaves m_serverRecordings untouched, so the previous page's rows stay
    // listed beside the unreachable state.
    const QString description = errorDescription(failure);
    qCInfo(lcRecent, "Could not load recent recordings: %s", qUtf8Printable(description));
    setState(State::unreachable(description));
}

void RecentFeed::rebuild(const std::vector<Recording> &local)
{
    // The service's rows show only while the account that loaded them is signed in.
    if (!m_api.isSignedIn() || currentAccount() != m_serverAccount)
        m_serverRecordings.clear();
    // Without a source every service row is labelled with the unknown reason.
    const HeldReason held = m_heldReason ? m_heldReason() : HeldReason::unknown;
    QList<RecentEntry> server;
    server.reserve(m_serverRecordings.size());
    for (const API::RecordingSummary &summary : std::as_const(m_serverRecordings))
        server.append(RecentEntry::fromServer(summary, held));
    setEntries(merge(visibleTo(local, currentAccount()), server));
}

QList<RecentEntry> RecentFeed::merge(const std::vector<Recording> &local, const QList<RecentEntry> &server)
{
    // With duplicate service identifiers the first row wins the pairing.
    QHash<QString, const RecentEntry *> byServerID;
    for (const RecentEntry &row : server) {
        if (const auto id = row.serverID(); id && !byServerID.contains(*id))
            byServerID.insert(*id, &row);
    }

    QList<RecentEntry> merged;
    merged.reserve(qsizetype(local.size()) + server.size());
    QSet<QString> paired;
    for (auto it = local.rbegin(); it != local.rend(); ++it) {
        RecentEntry row = RecentEntry::fromLocal(*it);
        // The identifier is marked paired even without a match, and every service row with a
        // paired identifier is left out below; two local rows with one identifier both merge into
        // the same service row.
        if (const auto id = row.serverID()) {
            if (const RecentEntry *match = byServerID.value(*id))
                row = row.combined(*match);
            paired.insert(*id);
        }
        merged.append(std::move(row));
    }
    for (const RecentEntry &row : server) {
        const auto id = row.serverID();
        if (!id || !paired.contains(*id))
            merged.append(row);
    }

    // Sorts positions rather than rows so precedes sees each row's merged position; for example,
    // merged [A local without service id, B dated earlier, C dated later] becomes A, C, B.
    std::vector<qsizetype> order(merged.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return RecentEntry::precedes(a, merged[a], b, merged[b]); });
    QList<RecentEntry> sorted;
    sorted.reserve(merged.size());
    for (qsizetype index : order)
        sorted.append(std::move(merged[index]));
    return sorted;
}

QCoro::Task<> RecentFeed::remove(RecentEntry entry)
{
    const Recording *recording = entry.origin.recording();
    // A recording still capturing or mixing is left as it is, with no state change and no refresh.
    if (recording
        && (recording->state.is(Recording::State::Case::capturing)
            || recording->state.is(Recording::State::Case::mixing)))
        co_return;

    // Drops every row with the entry's id; a combined row keeps the local id, so its local form
    // matches too.
    const auto dropRow = [this, &entry] {
        QList<RecentEntry> rows = m_entries;
        rows.removeIf([&](const RecentEntry &row) { return row.id == entry.id; });
        setEntries(std::move(rows));
    };

    const std::optional<QString> serverID = entry.serverID();
    if (!serverID) {
        if (recording)
            m_store.discard(*recording);
        dropRow();
        co_await refresh();
        co_return;
    }

    QPointer<RecentFeed> self(this);
    // A row of the service's list is a visit of the account that asks, as is a local one shown to it.
    const std::optional<QString> asker = currentAccount();
    // The account named in a failure report: the recording's own, else the hash of whoever asked,
    // else none.
    const std::optional<QString> account = recording && recording->account
        ? recording->account
        : (asker ? std::optional(Recording::accountHash(*asker)) : std::nullopt);
    std::exception_ptr failure;
    try {
        co_await m_api.deleteRecording(*serverID);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the feed was destroyed meanwhile, nothing local is discarded, even when the service
    // deleted the recording.
    if (!self)
        co_return;

    if (APIError::isKind(failure, APIError::Kind::signInChanged)) {
        // Asked for an account that has signed out since: nothing of it is for whoever is signed in now.
        qCInfo(lcRecent, "A delete asked for an account that has since signed out was not carried out");
        co_return;
    }
    if (failure) {
        const QString description = errorDescription(failure);
        m_issues.report(CaptureIssue(CaptureIssue::Severity::degraded, CaptureIssue::Code::deleteFailed,
            deleteFailedMessage, { { QStringLiteral("error"), description } }, account));
        // Makes any refresh still in flight stale, so its answer cannot replace the failure state
        // set next.
        nextGeneration();
        setState(isOutOfReach(failure) ? State::unreachable(description) : State::deleteRefused(description));
        co_return;
    }
    // Removed from the cached page first, so the rebuild inside refresh cannot show the row again
    // before the reload answers.
    m_serverRecordings.removeIf([&](const API::RecordingSummary &summary) { return summary.id == *serverID; });
    if (recording)
        m_store.discard(*recording);
    dropRow();
    co_await refresh();
}

void RecentFeed::setState(State state)
{
    assignIfChanged(m_state, std::move(state), [this] { emit stateChanged(); });
}

void RecentFeed::setEntries(QList<RecentEntry> entries)
{
    assignIfChanged(m_entries, std::move(entries), [this] { emit entriesChanged(); });
}

} // namespace velmora
