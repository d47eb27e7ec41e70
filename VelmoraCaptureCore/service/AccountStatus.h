#pragma once

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/HeldReason.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmora {

class AccountReading;
class DeveloperOverrides;

/// What the interface knows of the signed-in user's subscription: the plan and transcription-hours
/// usage read from the profile, the superuser flag, and how the last read went. A superuser's simulated
/// plan (DeveloperOverrides) replaces the real one in effectiveSummary(). GUI thread only; each property
/// notifies only on a real change.
class AccountStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(velmora::AccountStatus::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<velmora::API::SubscriptionSummary> summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool isSuperuser READ isSuperuser NOTIFY isSuperuserChanged)
    Q_PROPERTY(std::optional<velmora::API::SubscriptionSummary> effectiveSummary READ effectiveSummary NOTIFY
            effectiveSummaryChanged)

public:
    struct State
    {
        enum class Case {
            unreachable, ///< the last read failed; text is the failure's message
            idle, ///< nothing read since launch
            loading,
            loaded,
            signedOut, ///< no access token at the last read, or the user signed out
        };

        Case kind = Case::idle;
        QString text;

        static State unreachable(QString text) { return { Case::unreachable, std::move(text) }; }
        static State idle() { return { Case::idle, {} }; }
        static State loading() { return { Case::loading, {} }; }
        static State loaded() { return { Case::loaded, {} }; }
        static State signedOut() { return { Case::signedOut, {} }; }

        friend bool operator==(const State &, const State &) = default;
    };

    /// Both outlive the status.
    AccountStatus(AccountReading &api, DeveloperOverrides &overrides, QObject *parent = nullptr);

    const State &state() const { return m_state; }
    const std::optional<API::SubscriptionSummary> &summary() const { return m_summary; }
    bool isSuperuser() const { return m_isSuperuser; }
    DeveloperOverrides &overrides() const { return m_overrides; }

    /// The simulated plan for a superuser who chose one; otherwise the plan read from the service.
    std::optional<API::SubscriptionSummary> effectiveSummary() const;
    /// Why the service would hold a recording, judged from effectiveSummary().
    HeldReason heldReason() const;

    /// Reads the profile when signed in; never throws. A failure keeps the last good summary beside the
    /// unreachable state. Only the latest refresh writes: an answer that comes back after a newer
    /// refresh or a sign-out is dropped, so no previous account's plan or flag can reappear.
    QCoro::Task<> refresh();

    /// Forgets the account on sign-out: no summary, not a superuser, no simulated plan, signedOut, in
    /// that order.
    void resetForSignOut();

signals:
    void stateChanged();
    void summaryChanged();
    void isSuperuserChanged();
    void effectiveSummaryChanged();

private:
    void setState(State state);
    void setSummary(std::optional<API::SubscriptionSummary> summary);
    void setSuperuser(bool isSuperuser);
    void updateEffectiveSummary();

    AccountReading &m_api;
    DeveloperOverrides &m_overrides;
    State m_state;
    std::optional<API::SubscriptionSummary> m_summary;
    bool m_isSuperuser = false;
    std::optional<API::SubscriptionSummary> m_effectiveSummary;
    // Tags each refresh; a sign-out moves it on too.
    uint64_t m_generation = 0;
};

} // namespace velmora
