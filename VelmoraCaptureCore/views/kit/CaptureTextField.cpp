#include "VelmoraCaptureCore/views/kit/CaptureTextField.h"

#include "VelmoraCaptureCore/views/kit/ControlEdge.h"

#include <QApplication>
#include <QPainter>

namespace velmora {

CaptureTextField::CaptureTextField(QWidget *parent)
    : QLineEdit(parent)
{
}

void CaptureTextField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (hasFocus())
        return;
    QPainter painter(this);
    ControlEdge::paint(painter, QRectF(rect()), ControlEdge::styleRadius, QApplication::palette());
}

} // namespace velmora
