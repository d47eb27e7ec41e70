/*
 * Derives the developer section's contents from two inputs only: whether the account is a
 * superuser and the simulated subscription, if one is set. For anyone else, make produces an
 * empty, hidden state. For a superuser it lists every preset with the titles and details defined
 * below.
 */
#include "VelmoraCaptureCore/views/popover/DeveloperSectionState.h"

namespace velmora {

DeveloperSectionState DeveloperSectionState::make(
    bool isSuperuser, const std::optional<API::SubscriptionSummary> &subscription)
{
    DeveloperSectionState section;
    // Non-superusers get isShown false, no rows and reset disabled, whatever subscription is
    // passed.
    if (!isSuperuser)
        return section;
    section.isShown = true;
    for (const auto preset : DeveloperOverrides::allPresets)
        section.rows.push_back({ preset, title(preset), detail(preset),
            subscription && *subscription == DeveloperOverrides::summary(preset) });
    // Reset is enabled exactly while a simulated subscription is set.
    section.resetEnabled = subscription.has_value();
    return section;
}

QString DeveloperSectionState::title(DeveloperOverrides::Preset preset)
{
    using Preset = DeveloperOverrides::Preset;
    switch (preset) {
    case Preset::tavroComfortable:
        return QStringLiteral("Tavro — within limit");
    case Preset::tavroApproaching:
        return QStringLiteral("Tavro — approaching limit");
    case Preset::tavroLimitReached:
        return QStringLiteral("Tavro — limit reached");
    case Preset::quillane:
        return QStringLiteral("Quillane — uncapped");
    case Preset::noSubscription:
        return QStringLiteral("No subscription");
    }
    // Empty for a value outside the enumerators.
    return {};
}

QString DeveloperSectionState::detail(DeveloperOverrides::Preset preset)
{
    using Preset = DeveloperOverrides::Preset;
    switch (preset) {
    case Preset::tavroComfortable:
        return QStringLiteral("Indigo strip on root. No link, no tray icon change.");
    case Preset::tavroApproaching:
        return QStringLiteral("Root's strip turns amber and offers a link. Tray icon unchanged.");
    case Preset::tavroLimitReached:
        return QStringLiteral("Root's strip turns red; tray icon changes shape while idle.");
    case Preset::quillane:
        return QStringLiteral("No strip at all — an uncapped plan has nothing to meter.");
    case Preset::noSubscription:
        return QStringLiteral("No strip, and no plan section on Account. Held rows need a subscription.");
    }
    // Empty for a value outside the enumerators.
    return {};
}

} // namespace velmora
