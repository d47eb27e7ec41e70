/*
 * Turns a symbol name into a one-colour pixmap: themeName picks the icon theme's symbolic name,
 * fallbackPath picks the resource drawing used when the theme has none, and pixmap paints
 * whichever is found and recolours it. id derives a short name from the fallback path, and named
 * maps the states' symbol names onto the enumeration.
 */
#include "VelmoraCaptureCore/views/kit/Symbol.h"

#include <QHash>
#include <QIcon>
#include <QPainter>

namespace velmora {

QString Symbol::themeName(Name name)
{
    // warning and warningFilled share one themed icon, as do pause and pauseFilled, so the filled
    // and plain forms differ only in the fallback drawings.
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
    case Name::pause:
        return QStringLiteral("media-playback-pause-symbolic");
    case Name::waveform:
        return {}; // no theme names a sound wave
    case Name::microphoneFilled:
        return QStringLiteral("audio-input-microphone-symbolic");
    case Name::stopFilled:
        return QStringLiteral("media-playback-stop-symbolic");
    case Name::playFilled:
        return QStringLiteral("media-playback-start-symbolic");
    case Name::gear:
        return QStringLiteral("emblem-system-symbolic");
    case Name::uploadCircle:
        return QStringLiteral("go-up-symbolic");
    case Name::checkmarkCircleFilled:
        return QStringLiteral("emblem-ok-symbolic");
    case Name::uploadRetry:
        return QStringLiteral("view-refresh-symbolic");
    case Name::videoCall:
        return QStringLiteral("camera-video-symbolic");
    case Name::videoCallEnded:
        return QStringLiteral("camera-disabled-symbolic");
    case Name::account:
        return QStringLiteral("avatar-default-symbolic");
    case Name::offline:
        return QStringLiteral("network-offline-symbolic");
    case Name::wrench:
        return QStringLiteral("applications-engineering-symbolic");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QString Symbol::fallbackPath(Name name)
{
    // Example: "gear" becomes ":/velmora/icons/gear.svg".
    const auto path
        = [](const char *file) { return QStringLiteral(":/velmora/icons/%1.svg").arg(QLatin1String(file)); };
    switch (name) {
    case Name::chevronLeft:
        return path("chevron-left");
    case Name::chevronRight:
        return path("chevron-right");
    case Name::warning:
        return path("warning");
    case Name::warningFilled:
        return path("warning-filled");
    case Name::errorFilled:
        return path("error-filled");
    case Name::recordFilled:
        return path("record-filled");
    case Name::pauseFilled:
        return path("pause-filled");
    case Name::pause:
        return path("pause");
    case Name::waveform:
        return path("waveform");
    case Name::microphoneFilled:
        return path("microphone-filled");
    case Name::stopFilled:
        return path("stop-filled");
    case Name::playFilled:
        return path("play-filled");
    case Name::gear:
        return path("gear");
    case Name::uploadCircle:
        return path("upload-circle");
    case Name::checkmarkCircleFilled:
        return path("checkmark-circle-filled");
    case Name::uploadRetry:
        return path("upload-retry");
    case Name::videoCall:
        return path("video-call");
    case Name::videoCallEnded:
        return path("video-call-ended");
    case Name::account:
        return path("account");
    case Name::offline:
        return path("offline");
    case Name::wrench:
        return path("wrench-filled");
    }
    return {};
}

QString Symbol::id(Name name)
{
    const QString path = fallbackPath(name);
    // Takes the file name after the last slash and drops the four characters of ".svg":
    // ":/velmora/icons/stop-filled.svg" gives "stop-filled", and wrench gives "wrench-filled".
    return path.mid(path.lastIndexOf(u'/') + 1).chopped(4);
}

std::optional<Symbol::Name> Symbol::named(const QString &stateName)
{
    // Built on the first call and shared by later ones; chevronLeft and chevronRight have no state
    // name, so no string yields them.
    static const QHash<QString, Name> names {
        { QStringLiteral("waveform"), Name::waveform },
        { QStringLiteral("mic.fill"), Name::microphoneFilled },
        { QStringLiteral("stop.fill"), Name::stopFilled },
        { QStringLiteral("pause.fill"), Name::pause },
        { QStringLiteral("play.fill"), Name::playFilled },
        { QStringLiteral("record.circle.fill"), Name::recordFilled },
        { QStringLiteral("pause.circle.fill"), Name::pauseFilled },
        { QStringLiteral("gearshape.2"), Name::gear },
        { QStringLiteral("arrow.up.circle"), Name::uploadCircle },
        { QStringLiteral("checkmark.circle.fill"), Name::checkmarkCircleFilled },
        { QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), Name::uploadRetry },
        { QStringLiteral("video.badge.checkmark"), Name::videoCall },
        { QStringLiteral("video.slash"), Name::videoCallEnded },
        { QStringLiteral("person.crop.circle"), Name::account },
        { QStringLiteral("wifi.slash"), Name::offline },
        { QStringLiteral("wrench.adjustable"), Name::wrench },
        { QStringLiteral("exclamationmark.triangle"), Name::warning },
        { QStringLiteral("exclamationmark.triangle.fill"), Name::warningFilled },
        { QStringLiteral("exclamationmark.octagon.fill"), Name::errorFilled },
    };
    const auto found = names.constFind(stateName);
    // An unknown or empty name yields no symbol rather than a default.
    if (found == names.constEnd())
        return std::nullopt;
    return *found;
}

QPixmap Symbol::pixmap(Name name, int size, const QColor &color, qreal devicePixelRatio)
{
    const QString theme = themeName(name);
    const QIcon fallback(fallbackPath(name));
    // fromTheme returns the fallback icon when the theme lacks the name; waveform has no theme
    // name and goes straight to the drawing.
    const QIcon icon = theme.isEmpty() ? fallback : QIcon::fromTheme(theme, fallback);
    // The square is sized in device pixels: 16 at a ratio of 1.5 gives 24 × 24.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap image(pixels, pixels);
    // Transparent so that the parts the icon leaves unpainted stay clear after recolouring.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        icon.paint(&painter, QRect(0, 0, pixels, pixels));
        // SourceIn keeps each pixel's alpha from the icon and replaces its colour, so any icon,
        // coloured or not, comes out in color alone.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    // Set after the block has ended the painter, so the 24-pixel image draws as 16
    // device-independent pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace velmora
