#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

#include <optional>

namespace velmora {

/// The symbols the views draw: the desktop icon theme's symbolic icon when it has one, else a small
/// drawing of our own; either is drawn in one colour.
class Symbol
{
public:
    enum class Name {
        chevronLeft,
        chevronRight,
        warning,
        warningFilled,
        errorFilled,
        recordFilled,
        pauseFilled,
        pause,
        waveform,
        microphoneFilled,
        stopFilled,
        playFilled,
        gear,
        uploadCircle,
        checkmarkCircleFilled,
        uploadRetry,
        videoCall,
        videoCallEnded,
        account,
        offline,
        wrench,
    };

    Symbol() = delete;

    /// Empty when no theme has a fitting symbolic icon.
    static QString themeName(Name name);
    static QString fallbackPath(Name name);
    /// What tests and properties read: the name of our own drawing ("waveform", "stop-filled", …).
    static QString id(Name name);
    /// The symbol the views' states name ("stop.fill", "gearshape.2", …); none for a name without one.
    static std::optional<Name> named(const QString &stateName);
    /// The symbol as a square of size device-independent pixels in color.
    static QPixmap pixmap(Name name, int size, const QColor &color, qreal devicePixelRatio);
};

} // namespace velmora
