/*
 * Keeps the signed-in account's subscription and superuser flag as read from the profile, and
 * derives the effective summary from them: a developer override replaces the service's summary
 * only for a superuser. refresh and resetForSignOut both increment a generation counter, so an
 * answer that arrives after a sign-out or a newer refresh is dropped. The setters notify through
 * assignIfChanged, and changes to the summary, the flag or the override recompute the effective
 * summary.
 */
#include "VelmoraCaptureCore/service/AccountStatus.h"

#include "Platform/Log.h"
#include "Platform/Observable.h"
#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/AccountReading.h"
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"
#include "VelmoraCaptureCore/service/ErrorDescription.h"

#include <QPointer>

namespace velmora {

AccountStatus::AccountStatus(AccountReading &api, DeveloperOverrides &overrides, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_overrides(overrides)
{
    // The override is one input of the effective summary, so its change recomputes it.
    connect(&m_overrides, &DeveloperOverrides::subscriptionChanged, this, &AccountStatus::updateEffectiveSummary);
}

// A superuser with an override set gets the override; anyone else gets the service's summary, even
// with an override set.
std::optional<API::SubscriptionSummary> AccountStatus::effectiveSummary() const
{
    if (m_isSuperuser && m_overrides.subscription())
        return m_overrides.subscription();
    return m_summary;
}

HeldReason AccountStatus::heldReason() const
{
    return velmora::heldReason(effectiveSummary());
}

QCoro::Task<> AccountStatus::refresh()
{
    // Taken before any await, so an older refresh still waiting sees a different generation when
    // its answer comes and drops it.
    const uint64_t generation = ++m_generation;
    if (!m_api.isSignedIn()) {
        setState(State::signedOut());
        setSummary(std::nullopt);
        setSuperuser(false);
        co_return;
    }
    setState(State::loading());

    // The object may be destroyed while the profile request is pending; self is checked before any
    // member is touched after the await.
    QPointer<AccountStatus> self(this);
    std::optional<API::UserProfile> profile;
    std::exception_ptr failure;
    try {
        profile = co_await m_api.profile();
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-out, or a newer sign-in, makes this answer another account's.
    if (!self || generation != m_generation || APIError::isKind(failure, APIError::Kind::signInChanged))
        co_return;

    // State becomes loaded only after summary and flag are set, so whoever reacts to stateChanged
    // reads the new values.
    if (profile) {
        setSummary(profile->subscription);
        setSuperuser(profile->is_superuser.value_or(false));
        setState(State::loaded());
        co_return;
    }
    // On failure the previous summary and superuser flag are kept; only the state records the
    // failure.
    const QString description = errorDescription(failure);
    setState(State::unreachable(description));
    qCInfo(lcAccount, "Could not read the subscription: %s", qUtf8Printable(description));
}

void AccountStatus::resetForSignOut()
{
    // Invalidates any refresh still waiting on the profile, so its answer cannot restore this
    // account's data after the sign-out.
    ++m_generation;
    setSummary(std::nullopt);
    setSuperuser(false);
    m_overrides.reset();
    setState(State::signedOut());
}

void AccountStatus::setState(State state)
{
    assignIfChanged(m_state, std::move(state), [this] { emit stateChanged(); });
}

void AccountStatus::setSummary(std::optional<API::SubscriptionSummary> summary)
{
    // The summary is an input of the effective summary, so a change also recomputes that.
    assignIfChanged(m_summary, std::move(summary), [this] {
        emit summaryChanged();
        updateEffectiveSummary();
    });
}

void AccountStatus::setSuperuser(bool isSuperuser)
{
    assignIfChanged(m_isSuperuser, isSuperuser, [this] {
        emit isSuperuserChanged();
        updateEffectiveSummary();
    });
}

void AccountStatus::updateEffectiveSummary()
{
    assignIfChanged(m_effectiveSummary, effectiveSummary(), [this] { emit effectiveSummaryChanged(); });
}

} // namespace velmora
