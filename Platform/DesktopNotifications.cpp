/*
 * Talks to the desktop notification server over D-Bus and filters the signals it sends. The
 * constructor watches the server name's owner, subscribes to ActionInvoked and NotificationClosed,
 * and starts an asynchronous owner look-up. m_owner is the one sender whose signals count, and
 * m_open holds the ids that notify() posted and that are not yet closed; both slots drop a signal
 * from any other sender or about any other id. m_ownerGeneration grows with each owner change, so
 * an answer started before the change cannot overwrite the newer owner.
 */
#include "Platform/DesktopNotifications.h"

#include "Platform/Log.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace velmora {

namespace {

// A notification server that takes longer than this is treated as absent, so a prompt never waits long.
constexpr int callTimeoutMs = 5000;

// The call is addressed to the well-known name, so the bus delivers it to whichever connection
// owns that name when it routes the call.
QDBusMessage serverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(DesktopNotifications::serverName, DesktopNotifications::serverPath,
        DesktopNotifications::serverInterface, method);
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // The owner watch comes first, so that no change of owner falls between the look-up and the watch.
    m_ownerWatcher = new QDBusServiceWatcher(serverName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // Every owner change of the server name reaches onOwnerChanged, including the name being
    // released, when newOwner is empty.
    connect(m_ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::onOwnerChanged);
    // The sender in the match rule keeps the bus from routing other clients' broadcasts to us; the checks
    // in the slots hold for signals sent straight to us as well.
    const bool actions = m_bus.connect(serverName, serverPath, serverInterface, QStringLiteral("ActionInvoked"),
        QStringLiteral("us"), this, SLOT(onActionInvoked(QDBusMessage)));
    const bool closed = m_bus.connect(serverName, serverPath, serverInterface, QStringLiteral("NotificationClosed"),
        QStringLiteral("uu"), this, SLOT(onNotificationClosed(QDBusMessage)));
    // A failed subscription leaves posting working, but no action or closing will be reported;
    // only a warning records it.
    if (!actions || !closed)
        qCWarning(lcCalls, "Cannot listen to the notification server: %s", qUtf8Printable(m_bus.lastError().message()));
    // Until this answer arrives m_owner is empty, so fromOwner rejects every signal.
    resolveOwner();
}

DesktopNotifications::~DesktopNotifications()
{
    // The disconnects repeat the connect arguments exactly, so the bus stops routing these signals
    // to this object.
    m_bus.disconnect(serverName, serverPath, serverInterface, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
        this, SLOT(onActionInvoked(QDBusMessage)));
    m_bus.disconnect(serverName, serverPath, serverInterface, QStringLiteral("NotificationClosed"),
        QStringLiteral("uu"), this, SLOT(onNotificationClosed(QDBusMessage)));
}

void DesktopNotifications::resolveOwner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetNameOwner"));
    call << serverName;
    // If an owner change happens before the reply, the generation has moved on (for example 0 was
    // captured but it is now 1), and the stale answer is dropped.
    const quint64 generation = m_ownerGeneration;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        // deleteLater is used because the watcher is still emitting finished.
        watcher->deleteLater();
        const QDBusPendingReply<QString> reply = *watcher;
        if (generation != m_ownerGeneration)
            return;
        // An error reply, such as when no one owns the name, leaves m_owner empty.
        m_owner = reply.isValid() ? reply.value() : QString();
    });
}

void DesktopNotifications::onOwnerChanged(const QString &service, const QString &, const QString &newOwner)
{
    if (service != serverName)
        return;
    // An empty newOwner means the server left, and every signal is rejected until a new owner
    // appears.
    ++m_ownerGeneration;
    m_owner = newOwner;
    // A new server knows none of the old one's notifications.
    m_open.clear();
}

QCoro::Task<DesktopNotifications::Posted> DesktopNotifications::notify(Notification notification)
{
    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    call << notification.appName << notification.replacesID << notification.appIcon << notification.summary
         << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    const quint64 generation = m_ownerGeneration;
    // The object may be destroyed while the coroutine waits, so the QPointer is checked before any
    // member is touched after the await.
    QPointer<DesktopNotifications> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call, callTimeoutMs);
    if (!self)
        co_return Posted { 0, QStringLiteral("The notification client is gone.") };
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return Posted { 0, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage() };
    }
    const QList<QVariant> arguments = reply.arguments();
    // Notify answers a single uint32. Any other shape is reported as a failure with id 0.
    if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<quint32>())
        co_return Posted { 0, QStringLiteral("The notification server gave an answer of the wrong type.") };
    const quint32 id = arguments.front().toUInt();
    // The reply comes from whoever owned the name when it was called; that is the owner while no change
    // of owner has been seen since.
    if (generation == m_ownerGeneration && m_owner.isEmpty())
        m_owner = reply.service();
    // The id is recorded only when the reply came from the trusted owner. For example, with
    // m_owner ":1.42" and a reply from ":1.42" the id is tracked, but a reply from a replaced
    // server is not.
    if (id != 0 && reply.service() == m_owner)
        m_open.insert(id);
    co_return Posted { id, id == 0 ? QStringLiteral("The notification server gave no id.") : QString() };
}

QCoro::Task<bool> DesktopNotifications::closeNotification(quint32 id)
{
    // The id is removed before the call is sent, so it stops counting even if the call fails or
    // times out. An unknown id answers false and sends nothing.
    if (m_open.erase(id) == 0)
        co_return false;
    QDBusMessage call = serverCall(QStringLiteral("CloseNotification"));
    call << id;
    const QDBusMessage reply = co_await m_bus.asyncCall(call, callTimeoutMs);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<std::optional<QStringList>> DesktopNotifications::capabilities()
{
    // An error reply, or a reply with other than one argument, counts as no server.
    const QDBusMessage reply = co_await m_bus.asyncCall(serverCall(QStringLiteral("GetCapabilities")), callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        co_return std::nullopt;
    co_return reply.arguments().front().toStringList();
}

QCoro::Task<QString> DesktopNotifications::currentOwner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetNameOwner"));
    call << serverName;
    const QDBusMessage reply = co_await m_bus.asyncCall(call, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        co_return QString();
    co_return reply.arguments().front().toString();
}

bool DesktopNotifications::isOpen(quint32 id) const
{
    return m_open.count(id) != 0;
}

bool DesktopNotifications::fromOwner(const QDBusMessage &message, const char *what) const
{
    // An empty owner means the owner is still unknown, and signals are rejected rather than
    // trusted.
    if (m_owner.isEmpty() || message.service() != m_owner) {
        qCWarning(lcCalls, "Ignored %s from %s, which does not own %s", what, qUtf8Printable(message.service()),
            qUtf8Printable(serverName));
        return false;
    }
    return true;
}

void DesktopNotifications::onActionInvoked(const QDBusMessage &message)
{
    if (!fromOwner(message, "a notification action"))
        return;
    const QList<QVariant> arguments = message.arguments();
    // Both signals carry exactly two arguments. Any other count is dropped without a warning.
    if (arguments.size() != 2)
        return;
    const quint32 id = arguments.at(0).toUInt();
    if (!isOpen(id)) {
        qCWarning(lcCalls, "Ignored an action on notification %u, which is not one of ours", id);
        return;
    }
    emit actionInvoked(id, arguments.at(1).toString());
}

void DesktopNotifications::onNotificationClosed(const QDBusMessage &message)
{
    if (!fromOwner(message, "a notification's closing"))
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2)
        return;
    const quint32 id = arguments.at(0).toUInt();
    // erase both checks that the id is ours and stops counting it, so a repeated closing of the
    // same id emits nothing.
    if (m_open.erase(id) == 0)
        return;
    emit notificationClosed(id, arguments.at(1).toUInt());
}

QString DesktopNotifications::escapeBody(const QString &text)
{
    // toHtmlEscaped replaces <, >, & and the double quote with entities.
    return text.toHtmlEscaped();
}

} // namespace velmora
