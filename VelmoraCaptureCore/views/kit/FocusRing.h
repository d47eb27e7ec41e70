#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPalette;
class QWidget;

namespace velmora {

/// How a focused control shows the focus, whatever put the focus there: a ring in black on a light
/// window and white on a dark one along the control's edge, then a gap of the background, then the
/// control's own fill drawn smaller. The ring stands against the background on both sides, so it reads
/// on any fill, the accent-coloured main buttons included.
/// An inline link, whose label fills all of it, shows the focus as a chip of the ring's colour behind
/// the label instead.
class FocusRing
{
public:
    static constexpr qreal width = 2;
    static constexpr qreal gap = 1.5;
    /// How far a focused control's fill moves in from its edge.
    static constexpr qreal reach = width + gap;

    FocusRing() = delete;

    static QColor color(const QPalette &palette);
    /// Draws the ring just inside bounds, with corners of radius at its outer edge.
    static void paint(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette);
    /// The area left for the control's fill inside a focused bounds, and the radius that keeps its
    /// corners parallel to the ring's.
    static QRectF fillArea(const QRectF &bounds);
    static qreal fillRadius(qreal radius);

    static void paintChip(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette);
    /// The label's colour on the chip.
    static QColor textOnChip(const QPalette &palette);

    /// Draws the ring over a control that the widget style paints (a push button, a check box) while
    /// it has the focus, on top of the style's own faint focus frame.
    static void decorate(QWidget &control);
};

} // namespace velmora
