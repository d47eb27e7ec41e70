/*
 * Detects a system tray that becomes available, either through the XEmbed tray's per-screen
 * selection on X11 or through the StatusNotifierWatcher service on the session D-Bus. The
 * constructor arms both routes. A MANAGER client message naming the selection, the watcher service
 * registering with a host, or the watcher's host-registered signal each lead to check(). check()
 * confirms availability with isAvailable(). On the first success it removes the native filter, the
 * service watcher and the signal connection, then emits appeared().
 */
#include "VelmoraCapture/TrayHostWatcher.h"

#include "Platform/XcbConnection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>

namespace velmora {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

template<typename T> using Reply = XcbConnection::Reply<T>;

// only_if_exists is false, so the atom is created if missing. A failed request gives
// XCB_ATOM_NONE.
uint32_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
}

} // namespace

TrayHostWatcher::TrayHostWatcher(QObject *parent)
    : QObject(parent)
{
    // Watching starts before the first look, so that a tray coming up in between is not missed.
    watchX11();
    watchDBus();
}

TrayHostWatcher::~TrayHostWatcher()
{
    // check() may already have removed the filter, and the application object may be gone by now.
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayHostWatcher::watchX11()
{
    xcb_connection_t *connection = XcbConnection::current();
    if (!connection)
        return;
    // The tray's selection is per screen; Qt puts its windows on the display's default one.
    int screen = 0;
    char *host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        std::free(host);
    m_managerAtom = internAtom(connection, QByteArrayLiteral("MANAGER"));
    m_selectionAtom = internAtom(connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screen));
    // Without both atoms no filter is installed, so m_filtering stays false and xembedTrayOwned()
    // reports false.
    if (m_managerAtom == XCB_ATOM_NONE || m_selectionAtom == XCB_ATOM_NONE)
        return;
    // Qt listens on the root window for the MANAGER message already; filters see every event first.
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_filtering = true;
}

void TrayHostWatcher::watchDBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus only the X11 route remains.
    if (!bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::askForHost);
    // The watcher may come up before the panel that shows its items registers as its host.
    bus.connect(watcherService, watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
        SLOT(check()));
}

void TrayHostWatcher::askForHost()
{
    // Asks asynchronously whether a host is registered. A watcher that has no host yet does not
    // lead to check(); its later signal does.
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answered) {
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        // Deleted later because this runs inside the pending watcher's own finished signal.
        answered->deleteLater();
        if (!reply.isError() && reply.value().variant().toBool())
            check();
    });
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // After the tray has appeared, and for events that are not xcb events, nothing is examined.
    // The filter always returns false, so Qt still handles every event.
    if (m_appeared || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Masking off the high bit, which marks events sent by another client, lets a sent MANAGER
    // message through.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // Checked once Qt has taken the message too: it finds the tray's window from it.
    if (client->type == m_managerAtom && client->format == 32 && client->data.data32[1] == m_selectionAtom)
        QMetaObject::invokeMethod(this, &TrayHostWatcher::check, Qt::QueuedConnection);
    return false;
}

bool TrayHostWatcher::xembedTrayOwned() const
{
    // Without the filter the atoms may be unset, so no X query is made.
    xcb_connection_t *connection = m_filtering ? XcbConnection::current() : nullptr;
    if (!connection)
        return false;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selectionAtom), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool TrayHostWatcher::statusNotifierWatcherPresent() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // isServiceRegistered is a blocking bus call.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(watcherService).value();
}

bool TrayHostWatcher::isAvailable()
{
    if (!xembedTrayOwned() && !statusNotifierWatcherPresent())
        return false;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayHostWatcher::check()
{
    // Makes repeated calls from either route harmless once the tray has appeared.
    if (m_appeared || !isAvailable())
        return;
    m_appeared = true;
    if (m_filtering) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        m_filtering = false;
    }
    // m_watcher is null here when the session bus was not connected.
    delete m_watcher;
    m_watcher = nullptr;
    // Undoes the connection made in watchDBus, so later host registrations no longer reach
    // check().
    QDBusConnection::sessionBus().disconnect(watcherService, watcherPath, watcherInterface,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(check()));
    // Emitted once at most. A receiver may delete this object in response, and nothing here runs
    // after the emit.
    emit appeared();
}

} // namespace velmora
