/*
 * Reaches the application's xcb connection through Qt's X11 native interface; null without a GUI
 * application or off X11.
 */
#include "Platform/XcbConnection.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace velmora {

xcb_connection_t *XcbConnection::current()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace velmora
