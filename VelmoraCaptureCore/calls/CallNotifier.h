#pragma once

#include "Platform/DesktopNotifications.h"
#include "VelmoraCaptureCore/calls/CallPromptNotifying.h"

#include <QObject>
#include <QPointer>

#include <map>

namespace velmora {

/// Shows call prompts as desktop notifications with two actions and hands the user's answer back. One
/// notification per kind of prompt, replaced in place by its id. The notification server stands in for
/// the permission: "authorized" while a server owns the name, "transient" when it cannot keep
/// notifications (no "persistence"), "delivered" while our notification is posted and not yet closed.
/// GUI thread only.
class CallNotifier final : public QObject, public CallPromptNotifying
{
    Q_OBJECT

public:
    using Response = CallPromptNotifying::Response;

    static inline const QString applicationName = QStringLiteral("Velmora Capture");
    static inline const QString desktopEntry = QStringLiteral("co.velmora.VelmoraCapture");

    /// "co.velmora.VelmoraCapture.callCategory." and the raw kind.
    static QString categoryIdentifier(CallPrompt::Kind kind);
    /// "co.velmora.VelmoraCapture.call." and the raw kind.
    static QString requestIdentifier(CallPrompt::Kind kind);
    /// The kind whose request identifier is identifier.
    static std::optional<CallPrompt::Kind> kindForRequest(const QString &identifier);
    static std::optional<Response> responseFromRawValue(const QString &raw);
    /// The two actions of a kind: key and label pairs, flattened.
    static QStringList actions(CallPrompt::Kind kind);
    /// The text under the title.
    static QString body(const CallPrompt &prompt);

    explicit CallNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void setOnResponse(OnResponse onResponse) override { m_onResponse = std::move(onResponse); }
    bool isDenied() const override { return m_isDenied; }
    bool isTransient() const override { return m_isTransient; }
    std::optional<bool> isAuthorized() const override { return m_isAuthorized; }
    bool isAvailable() const override;

    QCoro::Task<void> post(CallPrompt prompt, bool silent) override;
    QCoro::Task<bool> requestAuthorization() override;
    void configure() override;
    void withdraw(CallPrompt::Kind kind) override;
    QCoro::Task<void> refreshAuthorization() override;
    QCoro::Task<bool> isDelivered(CallPrompt::Kind kind) override;

    /// Hands an answer to onResponse when it names a prompt kind's notification and a response.
    void handleAction(const QString &actionKey, const QString &requestIdentifier);

    DesktopNotifications &notifications() { return m_notifications; }

private:
    void onActionInvoked(quint32 id, const QString &actionKey);
    void onNotificationClosed(quint32 id);
    void apply(const std::optional<QStringList> &capabilities);

    QDBusConnection m_bus;
    DesktopNotifications m_notifications;
    OnResponse m_onResponse;
    bool m_isDenied = false;
    bool m_isTransient = false;
    std::optional<bool> m_isAuthorized;
    bool m_isConfigured = false;
    bool m_bodyMarkup = false;
    // The server's id of each kind's notification while it is posted.
    std::map<CallPrompt::Kind, quint32> m_posted;
};

} // namespace velmora
