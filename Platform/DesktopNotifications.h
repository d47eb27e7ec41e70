#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <set>

class QDBusMessage;
class QDBusServiceWatcher;

namespace velmora {

/// A client of the desktop's notification server (org.freedesktop.Notifications on the session bus).
/// An answer (ActionInvoked, NotificationClosed) counts only when it comes from the current owner of the
/// server's name and names a notification this client posted and has not yet seen closed: any program
/// on the session bus can send those signals, and an unchecked one could act for the user.
/// GUI thread only.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static inline const QString serverName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString serverInterface = QStringLiteral("org.freedesktop.Notifications");

    /// Reasons of NotificationClosed, as the server gives them.
    enum class CloseReason : quint32 { expired = 1, dismissed = 2, closedByCall = 3, undefined = 4 };

    struct Notification
    {
        QString appName;
        /// The id of an earlier notification of ours that this one replaces in place; 0 for a new one.
        quint32 replacesID = 0;
        QString appIcon;
        QString summary;
        /// Markup when the server has "body-markup": see escapeBody().
        QString body;
        /// Action key and label pairs, flattened: { key1, label1, key2, label2 }.
        QStringList actions;
        /// "suppress-sound", "desktop-entry", "urgency" (a byte) …
        QVariantMap hints;
        /// Milliseconds; -1 lets the server decide, 0 never expires.
        qint32 expireTimeout = -1;
    };

    /// Answers of a Notify call: the server's id, or the error's text.
    struct Posted
    {
        quint32 id = 0;
        QString error;
        bool ok() const { return error.isEmpty() && id != 0; }
    };

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifications() override;

    /// Posts (or replaces) a notification. On success the id counts as ours until the server reports it
    /// closed or we close it.
    QCoro::Task<Posted> notify(Notification notification);
    /// Asks the server to close one of our notifications; a notification that is not ours is left alone.
    /// The id stops counting at once. Answers whether the call was sent and succeeded.
    QCoro::Task<bool> closeNotification(quint32 id);
    /// The server's capabilities, or nothing when no server answers.
    QCoro::Task<std::optional<QStringList>> capabilities();
    /// The unique bus name of the server's current owner, empty when nobody owns the name.
    QCoro::Task<QString> currentOwner();

    /// Whether id is a notification we posted that has not been closed.
    bool isOpen(quint32 id) const;
    /// The owner whose signals count, as last learnt; empty while unknown.
    QString trustedSender() const { return m_owner; }

    /// Escapes the characters that the markup of a "body-markup" server gives meaning to.
    static QString escapeBody(const QString &text);

signals:
    /// The user chose an action (or the default action, key "default") of one of our notifications.
    void actionInvoked(quint32 id, const QString &actionKey);
    /// One of our notifications went away; the id no longer counts.
    void notificationClosed(quint32 id, quint32 reason);

private slots:
    void onActionInvoked(const QDBusMessage &message);
    void onNotificationClosed(const QDBusMessage &message);
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    bool fromOwner(const QDBusMessage &message, const char *what) const;
    void resolveOwner();

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_ownerWatcher = nullptr;
    // Answers to owner look-ups sent before the latest owner change are stale.
    quint64 m_ownerGeneration = 0;
    QString m_owner;
    std::set<quint32> m_open;
};

} // namespace velmora
