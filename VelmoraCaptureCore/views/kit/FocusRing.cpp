#include "VelmoraCaptureCore/views/kit/FocusRing.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace velmora {

QColor FocusRing::color(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::WindowText);
}

void FocusRing::paint(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    painter.save();
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(palette), width));
    painter.setBrush(Qt::NoBrush);
    const qreal half = width / 2;
    const qreal corner = std::max<qreal>(0, radius - half);
    painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), corner, corner);
    painter.restore();
}

QRectF FocusRing::fillArea(const QRectF &bounds)
{
    return bounds.adjusted(reach, reach, -reach, -reach);
}

qreal FocusRing::fillRadius(qreal radius)
{
    return std::max<qreal>(1, radius - reach);
}

} // namespace velmora
