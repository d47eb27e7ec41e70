/*
 * Lets the style paint the whole check box, then strokes an outline in the palette's control
 * colour over the indicator rectangle the style reports. The edge therefore no longer depends on
 * the window colour.
 */
#include "VelmoraCaptureCore/views/kit/CaptureCheckBox.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>

namespace velmora {

CaptureCheckBox::CaptureCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

void CaptureCheckBox::paintEvent(QPaintEvent *event)
{
    QCheckBox::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(CapturePalette::controlOutline(CapturePalette::appearance(QApplication::palette())));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen on the box's outer pixel row, so the line is
    // neither blurred across two rows nor clipped.
    painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace velmora
