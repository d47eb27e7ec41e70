/*
 * Draws a row's hover fill: an event filter on the row turns hover and hide events into a hovering
 * state, a QVariantAnimation fades m_opacity towards 1 or 0, and each step repaints the row, whose
 * own paint event then calls paint.
 */
#include "VelmoraCaptureCore/views/kit/RowHighlight.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>

namespace velmora {

RowHighlight::RowHighlight(QWidget *row)
    : QObject(row)
    , m_row(row)
    , m_fade(new QVariantAnimation(this))
{
    // Without this attribute the row gets no HoverEnter or HoverLeave events.
    row->setAttribute(Qt::WA_Hover);
    row->installEventFilter(this);
    const auto &motion = CapturePalette::hoverAnimation();
    m_fade->setDuration(motion.milliseconds);
    m_fade->setEasingCurve(motion.curve);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        m_row->update();
    });
}

void RowHighlight::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_fade->stop();
    // Starting from the present opacity lets a reversal carry on mid-fade: leaving at 0.4 fades
    // from 0.4 to 0 instead of jumping.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(hovering ? 1.0 : 0.0);
    m_fade->start();
}

void RowHighlight::paint(QPainter &painter, const QRectF &area) const
{
    if (m_opacity <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    QPainterPath shape;
    shape.addRoundedRect(area, cornerRadius, cornerRadius);
    painter.fillPath(shape, CapturePalette::rowHover(CapturePalette::appearance(QApplication::palette())));
    painter.restore();
}

bool RowHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_row) {
        if (event->type() == QEvent::HoverEnter)
            setHovering(true);
        else if (event->type() == QEvent::HoverLeave)
            setHovering(false);
        else if (event->type() == QEvent::Hide) {
            // No fade while hidden: nothing may tick behind a closed popover.
            m_fade->stop();
            // Cleared so that the row shows again unhovered and unfilled.
            m_hovering = false;
            m_opacity = 0;
        }
    }
    // Events are only watched, never swallowed.
    return QObject::eventFilter(watched, event);
}

} // namespace velmora
