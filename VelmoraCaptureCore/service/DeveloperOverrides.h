#pragma once

#include "VelmoraCaptureCore/service/API.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace velmora {

/// The plan a superuser simulates to preview the application as other accounts see it. Only what the
/// interface shows changes: nothing is sent to the service and nothing is stored, so every launch
/// starts without an override and signing out clears it. GUI thread only.
class DeveloperOverrides : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<velmora::API::SubscriptionSummary> subscription READ subscription WRITE setSubscription
            NOTIFY subscriptionChanged)

public:
    enum class Preset { tavroComfortable, tavroApproaching, tavroLimitReached, quillane, noSubscription };

    static constexpr std::array<Preset, 5> allPresets { Preset::tavroComfortable, Preset::tavroApproaching,
        Preset::tavroLimitReached, Preset::quillane, Preset::noSubscription };

    /// The case's name, also its identifier.
    static QString rawValue(Preset preset);
    /// Exactly the five raw values, case-sensitive.
    static std::optional<Preset> presetFromRawValue(const QString &raw);
    /// The simulated summary: the three capped plans sit at 40 %, 92 % and 100 % of 15 hours.
    static API::SubscriptionSummary summary(Preset preset);

    explicit DeveloperOverrides(QObject *parent = nullptr);

    const std::optional<API::SubscriptionSummary> &subscription() const { return m_subscription; }
    void setSubscription(std::optional<API::SubscriptionSummary> subscription);

    /// Simulates the preset's plan; an absent preset resets.
    void apply(std::optional<Preset> preset);
    /// Back to the account's own plan; does nothing when no override is set.
    void reset();

signals:
    void subscriptionChanged();

private:
    std::optional<API::SubscriptionSummary> m_subscription;
};

} // namespace velmora
