/*
 * Maps each setup symbol to three things: a name for tests and accessibility, an icon-theme name,
 * and a bundled resource path. pixmap() uses the theme icon, falls back to the bundled file, and
 * repaints the result in a single colour.
 */
#include "VelmoraCaptureCore/views/setup/SetupSymbol.h"

#include <QIcon>
#include <QPainter>

namespace velmora {

QString SetupSymbol::name(Name name)
{
    switch (name) {
    case Name::circle:
        return QStringLiteral("circle");
    case Name::checkmarkCircleFilled:
        return QStringLiteral("checkmark");
    case Name::clock:
        return QStringLiteral("clock");
    case Name::warning:
        return QStringLiteral("warning");
    case Name::wrenchFilled:
        return QStringLiteral("wrench");
    }
    return {};
}

QString SetupSymbol::themeName(Name name)
{
    switch (name) {
    case Name::circle:
        return {}; // no theme names a plain ring
    case Name::checkmarkCircleFilled:
        return QStringLiteral("emblem-ok-symbolic");
    case Name::clock:
        return QStringLiteral("alarm-symbolic");
    case Name::warning:
        return QStringLiteral("dialog-warning-symbolic");
    case Name::wrenchFilled:
        return QStringLiteral("applications-engineering-symbolic");
    }
    return {};
}

QString SetupSymbol::fallbackPath(Name name)
{
    switch (name) {
    case Name::circle:
        return QStringLiteral(":/velmora/icons/circle.svg");
    case Name::checkmarkCircleFilled:
        return QStringLiteral(":/velmora/icons/checkmark-circle-filled.svg");
    case Name::clock:
        return QStringLiteral(":/velmora/icons/clock.svg");
    case Name::warning:
        return QStringLiteral(":/velmora/icons/warning.svg");
    case Name::wrenchFilled:
        return QStringLiteral(":/velmora/icons/wrench-filled.svg");
    }
    return {};
}

QPixmap SetupSymbol::pixmap(Name name, int size, const QColor &color, qreal devicePixelRatio)
{
    // The circle has no theme name, so it always uses the bundled drawing; every other symbol asks
    // the theme first, with the bundled icon as its fallback.
    const QString theme = themeName(name);
    const QIcon fallback(fallbackPath(name));
    const QIcon icon = theme.isEmpty() ? fallback : QIcon::fromTheme(theme, fallback);
    // Rendered at device pixels: size 14 at ratio 2.0 makes a 28-pixel square, which
    // setDevicePixelRatio below shows at 14 logical pixels.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so it has finished with the image before the ratio is
        // set and the pixmap returned.
        QPainter painter(&image);
        icon.paint(&painter, QRect(0, 0, pixels, pixels));
        // SourceIn keeps only the icon's alpha and fills it with color, so a multicoloured theme
        // icon still comes out in one tone.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace velmora
