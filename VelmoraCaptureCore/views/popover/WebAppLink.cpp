/*
 * Lets a link reach the desktop only when it is an https address on the web app's host and port
 * and carries no user info.
 */
#include "VelmoraCaptureCore/views/popover/WebAppLink.h"

#include "VelmoraCaptureCore/service/ServiceLinks.h"

#include <QDesktopServices>

namespace velmora {

bool WebAppLink::mayOpen(const QUrl &url)
{
    const QUrl webApp = ServiceLinks::webAppURL();
    // The host is compared without case. port() is -1 when a port is unset, so an implicit and an
    // explicit 443 do not match.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.host().compare(webApp.host(), Qt::CaseInsensitive) == 0 && url.port() == webApp.port()
        && url.userInfo().isEmpty();
}

bool WebAppLink::open(const QUrl &url)
{
    if (!mayOpen(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace velmora
