/*
 * Paints a fixed-height rounded track across the whole width and a tinted rounded fill over the
 * fraction's share. set stores the fraction and tint and repaints on a change, and fillWidth turns
 * a track width and fraction into the fill's width.
 */
#include "VelmoraCaptureCore/views/kit/CapsuleMeter.h"

#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

CapsuleMeter::CapsuleMeter(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
}

void CapsuleMeter::set(double fraction, CapturePalette::Color tint)
{
    if (fraction == m_fraction && tint == m_tint)
        return;
    m_fraction = fraction;
    m_tint = tint;
    update();
}

double CapsuleMeter::fillWidth(double width, double fraction)
{
    // !(fraction > 0) also catches NaN, so NaN and negatives give 0 and anything above 1 gives 1.
    const double share = !(fraction > 0) ? 0.0 : fraction > 1 ? 1.0 : fraction;
    // The floor of height keeps the fill a full rounded cap at small fractions: width 200 and
    // fraction 0.01 give 6, not 2.
    return std::max(double(height), width * share);
}

void CapsuleMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPalette application = QApplication::palette();
    const qreal radius = height / 2.0;
    painter.setBrush(TextStyle::tone(TextStyle::Tone::quaternary, application));
    painter.drawRoundedRect(QRectF(0, 0, width(), height), radius, radius);
    painter.setBrush(CapturePalette::color(m_tint, CapturePalette::appearance(application)));
    painter.drawRoundedRect(QRectF(0, 0, fillWidth(width(), m_fraction), height), radius, radius);
}

} // namespace velmora
