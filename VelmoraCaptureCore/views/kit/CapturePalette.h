#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QPalette>

namespace velmora {

/// The colours and timings every view draws with, each defined once. Dynamic colours take the
/// appearance they are drawn in; the light values stand for any appearance that is not dark. Each named
/// colour keeps its hue in both appearances and takes the lightness that lets it be read as text on the
/// window, a hovered row or a secondary button (4.5:1).
class CapturePalette
{
public:
    enum class Appearance { light, dark };
    /// The named colours a view may ask for; none keeps the surrounding text colour.
    enum class Color { none, indigo, accent, green, amber, red };

    struct Motion
    {
        int milliseconds = 0;
        QEasingCurve curve;
    };

    CapturePalette() = delete;

    static QColor indigo(Appearance appearance);
    static QColor accent(Appearance appearance);
    static QColor green(Appearance appearance);
    static QColor amber(Appearance appearance);
    static QColor red(Appearance appearance);
    /// The primary button's fill, under a white label (4.5:1), and its edge on the window (3:1).
    static QColor buttonFill(Appearance appearance);
    /// The edge of a control whose fill is close to the window's (a check box, a text field, a secondary
    /// button): 3:1 on the window.
    static QColor controlOutline(Appearance appearance);
    static QColor rowHover(Appearance appearance);
    /// The colour of name in appearance; none gives an invalid colour.
    static QColor color(Color name, Appearance appearance);
    static const char *colorName(Color name);

    static const Motion &routeAnimation();
    static const Motion &hoverAnimation();

    /// Dark when the window background is darker than its text, which is how the desktop's colour
    /// scheme reaches the application's palette.
    static Appearance appearance(const QPalette &palette);

    static QColor hexColor(unsigned rgb);
    static QColor srgbColor(double red, double green, double blue);
};

} // namespace velmora
