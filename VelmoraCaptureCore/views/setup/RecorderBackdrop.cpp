#include "VelmoraCaptureCore/views/setup/RecorderBackdrop.h"

#include "VelmoraCaptureCore/views/kit/TextStyle.h"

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
}

void RecorderBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, TextStyle::tone(TextStyle::Tone::quaternary, palette()));
}

} // namespace velmora
