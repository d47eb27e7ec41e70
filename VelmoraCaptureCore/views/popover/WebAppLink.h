#pragma once

#include <QUrl>

namespace velmora {

/// Opens pages of the service's web app in the user's browser, and nothing else.
class WebAppLink
{
public:
    WebAppLink() = delete;

    /// Only https addresses on the web app's own host.
    static bool mayOpen(const QUrl &url);
    /// Hands an address that may be opened to the desktop; answers whether it was handed on.
    static bool open(const QUrl &url);
};

} // namespace velmora
