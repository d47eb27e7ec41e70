/*
 * Posts the shortcut's notices as desktop notifications over D-Bus, and each one replaces the last
 * one this instance posted. post returns false, so the caller can beep, when the build has no
 * identifier, no server owns the name, the capabilities cannot be read, or the notify call fails.
 */
#include "VelmoraCaptureCore/app/HotkeyNotice.h"

#include "Platform/BundleInfo.h"

namespace velmora {

HotkeyNotice::HotkeyNotice(QDBusConnection bus)
    : m_client(std::move(bus))
{
}

std::shared_ptr<HotkeyNotice> HotkeyNotice::shared()
{
    // A function-local static, so one instance is created on first use and shared by every caller
    // for the process's life.
    static const std::shared_ptr<HotkeyNotice> instance = std::make_shared<HotkeyNotice>();
    return instance;
}

QCoro::Task<bool> HotkeyNotice::post(QString title, QString body)
{
    if (BundleInfo::identifier.isEmpty())
        co_return false;
    // Without a server owning the name nothing may be shown: the caller beeps instead.
    if ((co_await m_client.currentOwner()).isEmpty())
        co_return false;
    const std::optional<QStringList> capabilities = co_await m_client.capabilities();
    if (!capabilities)
        co_return false;

    DesktopNotifications::Notification notification;
    notification.appName = QStringLiteral("Velmora Capture");
    notification.replacesID = m_lastID;
    notification.summary = title;
    // Only a server that advertises body-markup reads the body as markup, so the body is escaped
    // only for such a server.
    notification.body
        = capabilities->contains(QStringLiteral("body-markup")) ? DesktopNotifications::escapeBody(body) : body;
    notification.hints = {
        { QStringLiteral("desktop-entry"), BundleInfo::identifier },
        { QStringLiteral("suppress-sound"), true },
    };
    const DesktopNotifications::Posted posted = co_await m_client.notify(std::move(notification));
    if (!posted.ok())
        co_return false;
    // Updated only after a successful post, so a failed post still lets the next one replace the
    // last notice shown.
    m_lastID = posted.id;
    co_return true;
}

} // namespace velmora
