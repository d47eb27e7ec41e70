#include "VelmoraCaptureCore/views/kit/PortalSetting.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

namespace velmora {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

/// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

Q_LOGGING_CATEGORY(lcPortal, "co.velmora.VelmoraCapture.Portal")

} // namespace

PortalSetting::PortalSetting(QString group, QString key, QObject *parent)
    : QObject(parent)
    , m_group(std::move(group))
    , m_key(std::move(key))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The bus matches the slot's signature against the signal's by meta-type name: until QDBusVariant is
    // registered the connection is refused and no change would ever arrive.
    qRegisterMetaType<QDBusVariant>();
    if (!bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
            SLOT(changed(QString, QString, QDBusVariant))))
        qCWarning(lcPortal) << "cannot follow the settings portal:" << bus.lastError().message();
    QDBusMessage call
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << m_group << m_key;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariant> reply = *finished;
        if (!reply.isError())
            emit valueChanged(unwrap(reply.value()));
    });
}

void PortalSetting::changed(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == m_group && key == m_key)
        emit valueChanged(unwrap(value.variant()));
}

} // namespace velmora
