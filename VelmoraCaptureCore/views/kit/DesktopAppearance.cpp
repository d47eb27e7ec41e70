#include "VelmoraCaptureCore/views/kit/DesktopAppearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyle>

namespace velmora {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

/// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopAppearance &DesktopAppearance::follow()
{
    static auto *appearance = new DesktopAppearance;
    return *appearance;
}

DesktopAppearance::DesktopAppearance()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(changed(QString, QString, QDBusVariant)));
    read();
}

std::optional<CapturePalette::Appearance> DesktopAppearance::wanted(uint scheme, CapturePalette::Appearance current)
{
    std::optional<CapturePalette::Appearance> preferred;
    if (scheme == uint(Scheme::preferDark))
        preferred = CapturePalette::Appearance::dark;
    else if (scheme == uint(Scheme::preferLight))
        preferred = CapturePalette::Appearance::light;
    if (!preferred || *preferred == current)
        return std::nullopt;
    return preferred;
}

QPalette DesktopAppearance::palette(CapturePalette::Appearance appearance)
{
    const bool dark = appearance == CapturePalette::Appearance::dark;
    const QColor window = dark ? QColor(0x2B, 0x2B, 0x2E) : QColor(0xF4, 0xF4, 0xF6);
    const QColor text = dark ? QColor(0xF2, 0xF2, 0xF7) : QColor(0x1D, 0x1D, 0x1F);
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, dark ? QColor(0x1E, 0x1E, 0x20) : QColor(Qt::white));
    palette.setColor(QPalette::AlternateBase, dark ? QColor(0x33, 0x33, 0x36) : QColor(0xEC, 0xEC, 0xEF));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, dark ? QColor(0x3A, 0x3A, 0x3D) : QColor(0xE6, 0xE6, 0xEA));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(0x8E, 0x8E, 0x93) : QColor(0x8A, 0x8A, 0x8E));
    palette.setColor(QPalette::Highlight, CapturePalette::accent(appearance));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(
        QPalette::Disabled, QPalette::WindowText, dark ? QColor(0x7C, 0x7C, 0x80) : QColor(0x9A, 0x9A, 0x9E));
    palette.setColor(
        QPalette::Disabled, QPalette::ButtonText, dark ? QColor(0x7C, 0x7C, 0x80) : QColor(0x9A, 0x9A, 0x9E));
    return palette;
}

void DesktopAppearance::read()
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceGroup << schemeKey;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariant> reply = *finished;
        if (reply.isError())
            return;
        bool ok = false;
        const uint scheme = unwrap(reply.value()).toUInt(&ok);
        if (ok)
            apply(scheme);
    });
}

void DesktopAppearance::changed(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group != appearanceGroup || key != schemeKey)
        return;
    bool ok = false;
    const uint scheme = unwrap(value.variant()).toUInt(&ok);
    if (ok)
        apply(scheme);
}

void DesktopAppearance::apply(uint scheme)
{
    if (const auto appearance = wanted(scheme, CapturePalette::appearance(QApplication::palette())))
        QApplication::setPalette(palette(*appearance));
}

} // namespace velmora
