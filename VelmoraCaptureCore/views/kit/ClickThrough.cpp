#include "VelmoraCaptureCore/views/kit/ClickThrough.h"

#include "Platform/XcbConnection.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace velmora {

namespace {

enum class Desktop { x11, applicationAlone, other };

Desktop desktop()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return Desktop::x11;
    // No other program draws there: the application's windows are all there is to see.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return Desktop::applicationAlone;
    return Desktop::other;
}

template<typename T> using Reply = XcbConnection::Reply<T>;

/// Whether X shows window under the pointer: Qt knows only its own windows, and one of them may lie
/// under another program's there.
bool showsUnderPointer(const QWidget &window)
{
    xcb_connection_t *connection = XcbConnection::current();
    if (!connection)
        return false;
    // The root's child that holds the window: the window manager's frame around it, or the window.
    auto topLevel = xcb_window_t(window.winId());
    xcb_window_t root = XCB_WINDOW_NONE;
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, topLevel), nullptr));
        if (!tree)
            return false;
        root = tree->root;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            break;
        topLevel = tree->parent;
    }
    // Asked after the popup's unmapping on the same connection, so the server answers without it.
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
    return pointer && pointer->same_screen && pointer->child == topLevel;
}

} // namespace

void ClickThrough::takeOver(QWidget &popup)
{
    if (desktop() != Desktop::other)
        popup.setAttribute(Qt::WA_NoMouseReplay);
}

bool ClickThrough::handOn(const QWidget &popup, const QMouseEvent &press)
{
    // A right click would open a menu inside the popup's own press; the left one is what was asked for.
    if (press.button() != Qt::LeftButton || popup.isVisible())
        return false;
    const Desktop where = desktop();
    if (where == Desktop::other)
        return false;
    const QPoint global = press.globalPosition().toPoint();
    QWidget *target = QApplication::widgetAt(global);
    if (!target)
        return false;
    QWidget *window = target->window();
    // The user's windows only: not another popup, and not the icon that an X11 tray embeds in its panel.
    const Qt::WindowType type = window->windowType();
    if (window == &popup || (type != Qt::Window && type != Qt::Dialog)
        || window->windowFlags().testFlag(Qt::BypassWindowManagerHint))
        return false;
    if (where == Desktop::x11 && !showsUnderPointer(*window))
        return false;
    QWindow *handle = window->windowHandle();
    if (!handle)
        return false;
    window->raise();
    window->activateWindow();
    const QPointF local = handle->mapFromGlobal(global);
    // The whole click at once: the release that follows the press on the display went to the popup, or
    // nowhere once the popup let the pointer go, and never reliably reaches the window. Sent at once,
    // before anything else is read; the real release then finds no button down and is dropped.
    for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        const Qt::MouseButtons buttons
            = type == QEvent::MouseButtonPress ? press.buttons() : press.buttons() & ~press.button();
        QMouseEvent replay(type, local, local, press.globalPosition(), press.button(), buttons, press.modifiers(),
            press.pointingDevice());
        replay.setTimestamp(press.timestamp());
        QCoreApplication::sendEvent(handle, &replay);
    }
    return true;
}

} // namespace velmora
