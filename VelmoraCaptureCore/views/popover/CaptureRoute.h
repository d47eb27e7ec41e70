#pragma once

#include <QList>
#include <QString>

#include <array>

namespace velmora {

/// The screens of the popover.
enum class CaptureRoute { root, recent, issues, settings, account };

inline constexpr std::array<CaptureRoute, 5> allCaptureRoutes { CaptureRoute::root, CaptureRoute::recent,
    CaptureRoute::issues, CaptureRoute::settings, CaptureRoute::account };

/// The route's title; only issues counts, and only a count above 0: "Issues (3)".
QString captureRouteTitle(CaptureRoute route, int issueCount);

/// The root screen's navigation rows, in order.
QList<CaptureRoute> captureRouteRootRows(bool signedIn, bool hasPending, bool hasIssues);

/// A stable name for object names and logs.
QString captureRouteName(CaptureRoute route);

} // namespace velmora
