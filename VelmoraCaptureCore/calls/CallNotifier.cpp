/*
 * Shows call prompts through DesktopNotifications on a D-Bus connection, one notification per
 * prompt kind. The server's id for each kind is kept in m_posted, so that a later post replaces it
 * and the action and close signals can be traced back to a kind. Authorization is derived from the
 * server itself: refreshAuthorization asks who owns the name and which capabilities it has, and
 * apply turns that into the authorized, denied, transient and markup flags. Each coroutine keeps a
 * QPointer to the notifier and stops after any await that outlived it. Answers reach the response
 * callback only through handleAction.
 */
#include "VelmoraCaptureCore/calls/CallNotifier.h"

#include "VelmoraCaptureCore/diagnostics/CrashReporting.h"

namespace velmora {

namespace {

const QString category = QStringLiteral("call");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void breadcrumb(const QString &message, const CallPrompt &prompt, const QMap<QString, QString> &extra)
{
    QMap<QString, QString> data = prompt.breadcrumbData();
    // Keys in extra replace equal keys from the prompt's own data.
    data.insert(extra);
    CrashReporting::milestone(category, message, data);
}

} // namespace

QString CallNotifier::categoryIdentifier(CallPrompt::Kind kind)
{
    return QStringLiteral("co.velmora.VelmoraCapture.callCategory.") + CallPrompt::rawValue(kind);
}

QString CallNotifier::requestIdentifier(CallPrompt::Kind kind)
{
    return QStringLiteral("co.velmora.VelmoraCapture.call.") + CallPrompt::rawValue(kind);
}

std::optional<CallPrompt::Kind> CallNotifier::kindForRequest(const QString &identifier)
{
    // Only the two kinds exist, so the identifier is rebuilt and compared for each; any other
    // string gives no kind.
    for (const CallPrompt::Kind kind : { CallPrompt::Kind::start, CallPrompt::Kind::stop })
        if (requestIdentifier(kind) == identifier)
            return kind;
    return std::nullopt;
}

std::optional<CallNotifier::Response> CallNotifier::responseFromRawValue(const QString &raw)
{
    if (raw == u"accepted")
        return Response::accepted;
    if (raw == u"declined")
        return Response::declined;
    return std::nullopt;
}

QStringList CallNotifier::actions(CallPrompt::Kind kind)
{
    // Keys and labels alternate: "accepted", "Start Visit", "declined", "Not Now". The keys are
    // what responseFromRawValue later maps back to a response.
    if (kind == CallPrompt::Kind::start)
        return { rawValue(Response::accepted), QStringLiteral("Start Visit"), rawValue(Response::declined),
            QStringLiteral("Not Now") };
    return { rawValue(Response::accepted), QStringLiteral("End Recording"), rawValue(Response::declined),
        QStringLiteral("Keep Recording") };
}

QString CallNotifier::body(const CallPrompt &prompt)
{
    if (prompt.kind == CallPrompt::Kind::start)
        return prompt.app.isBrowser ? QStringLiteral("If this is a telehealth visit, Velmora can record it.")
                                    : QStringLiteral("Start Visit?");
    return prompt.isPaused ? QStringLiteral("Velmora is paused, not stopped.")
                           : QStringLiteral("Velmora is still recording.");
}

CallNotifier::CallNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_notifications(bus, this)
{
    connect(&m_notifications, &DesktopNotifications::actionInvoked, this, &CallNotifier::onActionInvoked);
    // The close reason is not used; any close forgets the notification.
    connect(&m_notifications, &DesktopNotifications::notificationClosed, this,
        [this](quint32 id, quint32) { onNotificationClosed(id); });
}

bool CallNotifier::isAvailable() const
{
    return m_bus.isConnected();
}

void CallNotifier::configure()
{
    m_isConfigured = true;
}

QCoro::Task<void> CallNotifier::post(CallPrompt prompt, bool silent)
{
    if (!isAvailable()) {
        breadcrumb(QStringLiteral("Call notification skipped"), prompt,
            { { QStringLiteral("reason"), QStringLiteral("unavailable") } });
        co_return;
    }
    // The notifier may be destroyed while a post is suspended, so self is checked after every
    // await.
    QPointer<CallNotifier> self(this);
    const bool authorized = co_await requestAuthorization();
    if (!self)
        co_return;
    if (!authorized) {
        breadcrumb(QStringLiteral("Call notification skipped"), prompt,
            { { QStringLiteral("reason"), QStringLiteral("unauthorized") } });
        co_return;
    }
    // requestAuthorization returns early once authorized, so this refresh makes the transient and
    // markup flags reflect the server as it is now.
    co_await refreshAuthorization();
    if (!self)
        co_return;

    DesktopNotifications::Notification notification;
    notification.appName = applicationName;
    notification.summary = prompt.title();
    // When the server reads markup, the body is escaped so that its text shows as written.
    notification.body = m_bodyMarkup ? DesktopNotifications::escapeBody(body(prompt)) : body(prompt);
    notification.actions = actions(prompt.kind);
    notification.hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    if (silent)
        notification.hints.insert(QStringLiteral("suppress-sound"), true);
    // The earlier notification of the same kind is replaced only while it is still open, so each
    // kind keeps at most one on screen.
    if (const auto posted = m_posted.find(prompt.kind);
        posted != m_posted.end() && m_notifications.isOpen(posted->second))
        notification.replacesID = posted->second;

    const DesktopNotifications::Posted posted = co_await m_notifications.notify(notification);
    if (!self)
        co_return;
    if (!posted.ok()) {
        breadcrumb(QStringLiteral("Call notification failed"), prompt, { { QStringLiteral("error"), posted.error } });
        co_return;
    }
    // This id is what replacement, withdraw, isDelivered and the action signal all look up by
    // kind.
    m_posted[prompt.kind] = posted.id;
    breadcrumb(QStringLiteral("Call notification posted"), prompt,
        { { QStringLiteral("silent"), boolText(silent) }, { QStringLiteral("transient"), boolText(m_isTransient) } });
}

QCoro::Task<bool> CallNotifier::requestAuthorization()
{
    configure();
    // A cached true answers at once; false or unknown leads to a fresh query of the server.
    if (m_isAuthorized.value_or(false))
        co_return true;
    QPointer<CallNotifier> self(this);
    co_await refreshAuthorization();
    // There is nothing to ask on this system: a notification server that is present shows notifications.
    co_return self &&m_isAuthorized.value_or(false);
}

QCoro::Task<void> CallNotifier::refreshAuthorization()
{
    if (!isAvailable())
        co_return;
    QPointer<CallNotifier> self(this);
    const QString owner = co_await m_notifications.currentOwner();
    if (!self)
        co_return;
    std::optional<QStringList> capabilities;
    // With no owner the capabilities stay absent, and apply then marks notifications as denied.
    if (!owner.isEmpty()) {
        capabilities = co_await m_notifications.capabilities();
        if (!self)
            co_return;
    }
    apply(capabilities);
}

void CallNotifier::apply(const std::optional<QStringList> &capabilities)
{
    if (!capabilities) {
        m_isAuthorized = false;
        m_isDenied = true;
        return;
    }
    m_isAuthorized = true;
    m_isDenied = false;
    // For example, capabilities "body" and "actions" give transient true and markup false.
    m_isTransient = !capabilities->contains(QStringLiteral("persistence"));
    m_bodyMarkup = capabilities->contains(QStringLiteral("body-markup"));
}

void CallNotifier::withdraw(CallPrompt::Kind kind)
{
    if (!isAvailable())
        return;
    const auto posted = m_posted.find(kind);
    if (posted == m_posted.end())
        return;
    const quint32 id = posted->second;
    // The entry is erased before the close is sent, so the later close signal finds nothing to
    // remove.
    m_posted.erase(posted);
    // Not awaited: the close is sent at once and the server removes the notification in its own time.
    m_notifications.closeNotification(id);
}

QCoro::Task<bool> CallNotifier::isDelivered(CallPrompt::Kind kind)
{
    if (!isAvailable())
        co_return false;
    const auto posted = m_posted.find(kind);
    // A kind counts as delivered only while its id is recorded and the server still has it open.
    co_return posted != m_posted.end() && m_notifications.isOpen(posted->second);
}

void CallNotifier::handleAction(const QString &actionKey, const QString &requestIdentifier)
{
    const auto kind = kindForRequest(requestIdentifier);
    if (!kind)
        return;
    const auto response = responseFromRawValue(actionKey);
    if (!response)
        return; // the default action (a click on the notification) and anything else
    if (m_onResponse)
        m_onResponse(*kind, *response);
}

void CallNotifier::onActionInvoked(quint32 id, const QString &actionKey)
{
    // Signals for ids not in m_posted, such as other notifications or already closed ones, are
    // ignored.
    for (const auto &[kind, posted] : m_posted)
        if (posted == id) {
            handleAction(actionKey, requestIdentifier(kind));
            return;
        }
}

void CallNotifier::onNotificationClosed(quint32 id)
{
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it)
        if (it->second == id) {
            // Forgetting the id means the next post will not try to replace it, and isDelivered
            // reports false.
            m_posted.erase(it);
            return;
        }
}

} // namespace velmora
