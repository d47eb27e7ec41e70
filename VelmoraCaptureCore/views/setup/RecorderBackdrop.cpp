/*
 * Paints the recorder's backdrop and keeps it in step with the content's focus. An event filter on
 * the content repaints on focus changes, and paintEvent picks the focus ring or the plain edge
 * from hasFocus at that moment.
 */
#include "VelmoraCaptureCore/views/setup/RecorderBackdrop.h"

#include "VelmoraCaptureCore/views/kit/ControlEdge.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

RecorderBackdrop::RecorderBackdrop(QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recorderBackdrop"));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->setSpacing(0);
    row->addWidget(content, 0, Qt::AlignVCenter);
    m_content = content;
    // Without this filter the backdrop would not repaint when only the content's focus changes.
    content->installEventFilter(this);
}

bool RecorderBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    // Only the content's focus changes trigger a repaint; every event still goes on to the base
    // filter, so nothing is consumed here.
    if (watched == m_content && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void RecorderBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The recorder takes the focus; the backdrop around it is what shows it.
    const bool focused = m_content && m_content->hasFocus();
    QPainterPath shape;
    // With the focus, FocusRing supplies both the fill's area and its corner radius, so the fill
    // follows the ring and not the whole widget.
    if (focused)
        shape.addRoundedRect(FocusRing::fillArea(QRectF(rect())), FocusRing::fillRadius(cornerRadius),
            FocusRing::fillRadius(cornerRadius));
    else
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, TextStyle::tone(TextStyle::Tone::quaternary, palette()));
    if (focused)
        FocusRing::paint(painter, QRectF(rect()), cornerRadius, palette());
    else
        ControlEdge::paint(painter, QRectF(rect()), cornerRadius, palette());
}

} // namespace velmora
