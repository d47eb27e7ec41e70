/*
 * Draws a one-pixel line across the widget's width in the quaternary text tone of the application
 * palette.
 */
#include "VelmoraCaptureCore/views/kit/Divider.h"

#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QApplication>
#include <QPainter>

namespace velmora {

Divider::Divider(QWidget *parent)
    : QWidget(parent)
{
    // Fixed at one pixel tall but expanding sideways, so a layout stretches it across the full
    // width.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(contentsRect(), TextStyle::tone(TextStyle::Tone::quaternary, QApplication::palette()));
}

} // namespace velmora
