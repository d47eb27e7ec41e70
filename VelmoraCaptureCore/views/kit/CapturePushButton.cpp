/*
 * Lets the widget style paint the push button, then draws the kit's control edge over the style's
 * own faint edge.
 */
#include "VelmoraCaptureCore/views/kit/CapturePushButton.h"

#include "VelmoraCaptureCore/views/kit/ControlEdge.h"

#include <QApplication>
#include <QPainter>

namespace velmora {

CapturePushButton::CapturePushButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
}

void CapturePushButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    // The edge is drawn at the painter's opacity, so a disabled button's edge dims along with it.
    if (!isEnabled())
        painter.setOpacity(0.4);
    ControlEdge::paint(painter, QRectF(rect()), ControlEdge::styleRadius, QApplication::palette());
}

} // namespace velmora
