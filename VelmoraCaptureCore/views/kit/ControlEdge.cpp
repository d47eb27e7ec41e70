/*
 * Draws the one-pixel control edge in the palette's control outline colour, with the line centred
 * half a pixel inside the bounds.
 */
#include "VelmoraCaptureCore/views/kit/ControlEdge.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace velmora {

QColor ControlEdge::color(const QPalette &palette)
{
    return CapturePalette::controlOutline(CapturePalette::appearance(palette));
}

void ControlEdge::paint(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(palette), 1));
    painter.setBrush(Qt::NoBrush);
    // The corner shrinks by the same half pixel, so the line's outer edge keeps the radius asked
    // for: styleRadius 2.5 gives a pen corner of 2.
    const qreal corner = std::max<qreal>(0, radius - 0.5);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
    painter.restore();
}

} // namespace velmora
