#include "VelmoraCaptureCore/views/kit/Symbol.h"

#include <QIcon>
#include <QPainter>

namespace velmora {

QString Symbol::themeName(Name name)
{
    switch (name) {
    case Name::chevronLeft:
        return QStringLiteral("go-previous-symbolic");
    case Name::chevronRight:
        return QStringLiteral("go-next-symbolic");
    case Name::warning:
    case Name::warningFilled:
        return QStringLiteral("dialog-warning-symbolic");
    case Name::errorFilled:
        return QStringLiteral("dialog-error-symbolic");
    case Name::recordFilled:
        return QStringLiteral("media-record-symbolic");
    case Name::pauseFilled:
        return QStringLiteral("media-playback-pause-symbolic");
    }
    return {};
}

QString Symbol::fallbackPath(Name name)
{
    switch (name) {
    case Name::chevronLeft:
        return QStringLiteral(":/velmora/icons/chevron-left.svg");
    case Name::chevronRight:
        return QStringLiteral(":/velmora/icons/chevron-right.svg");
    case Name::warning:
        return QStringLiteral(":/velmora/icons/warning.svg");
    case Name::warningFilled:
        return QStringLiteral(":/velmora/icons/warning-filled.svg");
    case Name::errorFilled:
        return QStringLiteral(":/velmora/icons/error-filled.svg");
    case Name::recordFilled:
        return QStringLiteral(":/velmora/icons/record-filled.svg");
    case Name::pauseFilled:
        return QStringLiteral(":/velmora/icons/pause-filled.svg");
    }
    return {};
}

QPixmap Symbol::pixmap(Name name, int size, const QColor &color, qreal devicePixelRatio)
{
    const QIcon icon = QIcon::fromTheme(themeName(name), QIcon(fallbackPath(name)));
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        icon.paint(&painter, QRect(0, 0, pixels, pixels));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace velmora
