#pragma once

#include "VelmoraCaptureCore/app/ShortcutNoticePosting.h"

#include "Platform/DesktopNotifications.h"

#include <QDBusConnection>

#include <memory>

namespace velmora {

/// The shortcut's notice as a desktop notification: every post replaces the previous one, so the user
/// sees only the newest. "Taken" means a notification server owns its bus name and accepted the post.
/// GUI thread.
class HotkeyNotice final : public ShortcutNoticePosting
{
public:
    /// The notice's identity: one notification under it at a time.
    static inline const QString identifier = QStringLiteral("co.velmora.VelmoraCapture.hotkey");

    explicit HotkeyNotice(QDBusConnection bus = QDBusConnection::sessionBus());

    /// The application's instance.
    static std::shared_ptr<HotkeyNotice> shared();

    QCoro::Task<bool> post(QString title, QString body) override;

private:
    DesktopNotifications m_client;
    /// The server's id of the last notice posted; the next one replaces it.
    quint32 m_lastID = 0;
};

} // namespace velmora
