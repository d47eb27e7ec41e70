/*
 * Gives the popover's routes their titles, their stable names, and the order of the root screen's
 * rows.
 */
#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"

namespace velmora {

QString captureRouteTitle(CaptureRoute route, int issueCount)
{
    switch (route) {
    case CaptureRoute::root:
        return QStringLiteral("Velmora Capture");
    case CaptureRoute::recent:
        return QStringLiteral("Recent");
    case CaptureRoute::issues:
        // A count of zero or below leaves the plain title, e.g. 3 gives "Issues (3)" and 0 gives
        // "Issues".
        return issueCount > 0 ? QStringLiteral("Issues (%1)").arg(issueCount) : QStringLiteral("Issues");
    case CaptureRoute::settings:
        return QStringLiteral("Settings");
    case CaptureRoute::account:
        return QStringLiteral("Account");
    }
    // Reached only for a value outside the enum, such as one cast from an integer.
    return {};
}

QList<CaptureRoute> captureRouteRootRows(bool signedIn, bool hasPending, bool hasIssues)
{
    QList<CaptureRoute> rows;
    // Pending recordings keep Recent and Account while signed out. For example, signed out with
    // pending recordings and no issues gives Recent, Settings, Account. Settings is in every list.
    const bool hasAccount = signedIn || hasPending;
    if (hasAccount)
        rows << CaptureRoute::recent;
    if (hasIssues)
        rows << CaptureRoute::issues;
    rows << CaptureRoute::settings;
    if (hasAccount)
        rows << CaptureRoute::account;
    return rows;
}

QString captureRouteName(CaptureRoute route)
{
    switch (route) {
    case CaptureRoute::root:
        return QStringLiteral("root");
    case CaptureRoute::recent:
        return QStringLiteral("recent");
    case CaptureRoute::issues:
        return QStringLiteral("issues");
    case CaptureRoute::settings:
        return QStringLiteral("settings");
    case CaptureRoute::account:
        return QStringLiteral("account");
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace velmora
