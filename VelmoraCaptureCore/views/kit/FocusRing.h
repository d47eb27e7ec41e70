#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPalette;

namespace velmora {

/// How a focused control shows the focus: a ring in the text colour along the control's edge, then a
/// gap of the background, then the control's own fill drawn smaller. The ring stands against the
/// background on both sides, so it reads on any fill, the accent-coloured main buttons included.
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
};

} // namespace velmora
