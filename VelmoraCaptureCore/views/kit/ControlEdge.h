#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPalette;

namespace velmora {

/// The line that lets a control be found on the window: one pixel of CapturePalette::controlOutline
/// (3:1 on the window in both appearances) along the control's edge. Controls whose fill is close to the
/// window's draw it: text fields, secondary buttons, the shortcut recorder, and the controls a widget
/// style paints, whose own edge the style derives from the window colour and leaves at about 2:1.
class ControlEdge
{
public:
    /// The outer corner radius of the edges the common widget styles draw around fields and push
    /// buttons, so that the line covers theirs.
    static constexpr qreal styleRadius = 2.5;

    ControlEdge() = delete;

    static QColor color(const QPalette &palette);
    /// Draws the line just inside bounds, with corners of radius at its outer edge, at the painter's
    /// opacity (a dimmed control's edge dims with it).
    static void paint(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette);
};

} // namespace velmora
