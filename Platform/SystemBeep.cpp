/*
 * Rings the X server's bell through the application's X11 connection; under any other platform, or
 * with no GUI application, nothing happens.
 */
#include "Platform/SystemBeep.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace velmora {

void SystemBeep::beep()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Flushed at once, so the bell request does not wait in the connection's buffer.
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
        xcb_bell(connection, 0);
        xcb_flush(connection);
    }
}

} // namespace velmora
