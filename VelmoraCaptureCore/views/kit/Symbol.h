#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace velmora {

/// The symbols the views draw: the desktop icon theme's symbolic icon when it has one, else a small
/// drawing of our own; either is drawn in one colour.
class Symbol
{
public:
    enum class Name { chevronLeft, chevronRight, warning, warningFilled, errorFilled, recordFilled, pauseFilled };

    Symbol() = delete;

    static QString themeName(Name name);
    static QString fallbackPath(Name name);
    /// The symbol as a square of size device-independent pixels in color.
    static QPixmap pixmap(Name name, int size, const QColor &color, qreal devicePixelRatio);
};

} // namespace velmora
