#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace velmora {

/// The symbols of the setup window's rows: the desktop icon theme's symbolic icon where one fits, else a
/// small drawing of our own; either is drawn in one colour.
class SetupSymbol
{
public:
    enum class Name { circle, checkmarkCircleFilled, clock, warning, wrenchFilled };

    SetupSymbol() = delete;

    /// What tests and the accessibility tree read: "circle", "checkmark", "clock", "warning", "wrench".
    static QString name(Name name);
    static QString themeName(Name name);
    static QString fallbackPath(Name name);
    /// The symbol as a square of size device-independent pixels in color.
    static QPixmap pixmap(Name name, int size, const QColor &color, qreal devicePixelRatio);
};

} // namespace velmora
