/*
 * Chooses the tray icon state and maps each state to a theme icon name and a bundled resource
 * path. menuBarIconState ranks its inputs: faults and preflight problems first, then an active
 * capture, then the usage limit.
 */
#include "VelmoraCaptureCore/views/popover/MenuBarIcon.h"

namespace velmora {

bool isAtUsageLimit(const std::optional<API::SubscriptionSummary> &effectiveSummary)
{
    // No summary, or a summary without usage data, never counts as being at the limit.
    if (!effectiveSummary || !effectiveSummary->usage)
        return false;
    const auto &usage = *effectiveSummary->usage;
    // A limit of zero or less reads as uncapped, and negative usage never counts. For example, 10
    // hours used of a 10-hour limit is at the limit, while 9 is not.
    return usage.hours_limit > 0 && usage.hours_used >= 0 && usage.hours_used >= usage.hours_limit;
}

MenuBarIcon menuBarIconState(bool hasCaptureFault, bool hasPreflightProblems, Recorder::State::Case recorder,
    const std::optional<API::SubscriptionSummary> &effectiveSummary)
{
    if (hasCaptureFault || hasPreflightProblems)
        return MenuBarIcon::attention;
    // Checked before the usage limit, so a running capture shows recording even when the plan's
    // hours are used up.
    if (recorder == Recorder::State::Case::capturing)
        return MenuBarIcon::recording;
    if (isAtUsageLimit(effectiveSummary))
        return MenuBarIcon::attention;
    return MenuBarIcon::idle;
}

QString menuBarIconThemeName(MenuBarIcon icon)
{
    // The application's own names come first, so that an icon theme may draw them.
    switch (icon) {
    case MenuBarIcon::idle:
        return QStringLiteral("co.velmora.VelmoraCapture-idle");
    case MenuBarIcon::recording:
        return QStringLiteral("co.velmora.VelmoraCapture-recording");
    case MenuBarIcon::attention:
        return QStringLiteral("co.velmora.VelmoraCapture-attention");
    }
    return {};
}

QString menuBarIconFallbackPath(MenuBarIcon icon)
{
    switch (icon) {
    case MenuBarIcon::idle:
        return QStringLiteral(":/velmora/icons/menubar-idle.svg");
    case MenuBarIcon::recording:
        return QStringLiteral(":/velmora/icons/menubar-recording.svg");
    case MenuBarIcon::attention:
        return QStringLiteral(":/velmora/icons/menubar-attention.svg");
    }
    return {};
}

} // namespace velmora
