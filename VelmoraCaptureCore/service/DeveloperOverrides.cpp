/*
 * Turns a Preset into its raw string, back again, and into a simulated subscription summary, and
 * holds the single override in m_subscription. apply() and reset() are the entry points. Both go
 * through setSubscription(), which passes the new value and the subscriptionChanged emission to
 * assignIfChanged, so listeners follow m_subscription.
 */
#include "VelmoraCaptureCore/service/DeveloperOverrides.h"

#include "Platform/Log.h"
#include "Platform/Observable.h"

namespace velmora {

QString DeveloperOverrides::rawValue(Preset preset)
{
    switch (preset) {
    case Preset::tavroComfortable:
        return QStringLiteral("tavroComfortable");
    case Preset::tavroApproaching:
        return QStringLiteral("tavroApproaching");
    case Preset::tavroLimitReached:
        return QStringLiteral("tavroLimitReached");
    case Preset::quillane:
        return QStringLiteral("quillane");
    case Preset::noSubscription:
        return QStringLiteral("noSubscription");
    }
    // Reached only for a value outside the enumerators; the empty answer matches no preset, so
    // presetFromRawValue never maps it back.
    return {};
}

std::optional<DeveloperOverrides::Preset> DeveloperOverrides::presetFromRawValue(const QString &raw)
{
    // Searches only allPresets, so a preset added to the enum but not to that array cannot be
    // parsed.
    for (Preset preset : allPresets) {
        if (rawValue(preset) == raw)
            return preset;
    }
    return std::nullopt;
}

API::SubscriptionSummary DeveloperOverrides::summary(Preset preset)
{
    constexpr double tavroLimit = 15.0;
    const auto tavro = [](double used) {
        return API::SubscriptionSummary { true, QStringLiteral("tavro"), API::UsageSummary { used, tavroLimit } };
    };
    switch (preset) {
    case Preset::tavroComfortable:
        return tavro(6.0);
    case Preset::tavroApproaching:
        return tavro(13.8);
    case Preset::tavroLimitReached:
        return tavro(15.0);
    case Preset::quillane:
        return API::SubscriptionSummary { true, QStringLiteral("quillane"), std::nullopt };
    case Preset::noSubscription:
        // Breaks to the shared fallback after the switch: no subscription, no plan name, no usage.
        break;
    }
    return API::SubscriptionSummary { false, std::nullopt, std::nullopt };
}

DeveloperOverrides::DeveloperOverrides(QObject *parent)
    : QObject(parent)
{
}

void DeveloperOverrides::setSubscription(std::optional<API::SubscriptionSummary> subscription)
{
    assignIfChanged(m_subscription, std::move(subscription), [this] { emit subscriptionChanged(); });
}

void DeveloperOverrides::apply(std::optional<Preset> preset)
{
    if (!preset) {
        reset();
        return;
    }
    setSubscription(summary(*preset));
    qCInfo(lcDeveloper, "Developer override applied: %s", qUtf8Printable(rawValue(*preset)));
}

void DeveloperOverrides::reset()
{
    // Returns early, so resetting when no override is set neither notifies nor logs.
    if (!m_subscription)
        return;
    setSubscription(std::nullopt);
    qCInfo(lcDeveloper, "Developer overrides reset");
}

} // namespace velmora
