/*
 * Paints its own text, cut in the middle to whatever width the layout gives it, so it may be
 * squeezed to any width.
 */
#include "VelmoraCaptureCore/views/screens/MiddleElidedLabel.h"

#include <QPainter>

namespace velmora {

MiddleElidedLabel::MiddleElidedLabel(const QString &text, TextStyle::Font font, QWidget *parent)
    : CaptureLabel(text, font, Layout::singleLine, parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString MiddleElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // A zero minimum width with the usual height lets layouts shrink it freely; the eliding
    // absorbs the difference.
    return { 0, CaptureLabel::minimumSizeHint().height() };
}

void MiddleElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

} // namespace velmora
