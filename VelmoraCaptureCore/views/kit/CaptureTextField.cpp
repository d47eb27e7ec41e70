#include "VelmoraCaptureCore/views/kit/CaptureTextField.h"

#include "VelmoraCaptureCore/views/kit/ControlEdge.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"

#include <QApplication>
#include <QPainter>

namespace velmora {

CaptureTextField::CaptureTextField(QWidget *parent)
    : QLineEdit(parent)
{
    // The ring is wider than the style's frame: the text and its cursor keep clear of it.
    setTextMargins(FocusRing::width, 0, FocusRing::width, 0);
}

void CaptureTextField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), ControlEdge::styleRadius, QApplication::palette());
    else
        ControlEdge::paint(painter, QRectF(rect()), ControlEdge::styleRadius, QApplication::palette());
}

} // namespace velmora
