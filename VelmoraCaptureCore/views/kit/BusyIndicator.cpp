/*
 * Draws a ring of eight spokes whose opacity fades behind a moving head. A 100 ms timer advances
 * m_step and repaints, and it runs only between showEvent and hideEvent, so a hidden indicator
 * costs no ticks.
 */
#include "VelmoraCaptureCore/views/kit/BusyIndicator.h"

#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QApplication>
#include <QPainter>

namespace velmora {

namespace {

constexpr int spokes = 8;

} // namespace

BusyIndicator::BusyIndicator(int size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
    m_turn.setInterval(100);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        // Wraps after the last spoke, so one full turn takes eight ticks, 800 ms.
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = width() / 2.0;
    QColor color = QApplication::palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        // Age 0 is the head; adding spokes keeps the left operand non-negative. Step 2 and spoke 3
        // give age 7 and alpha 1 - 0.8*7/8 = 0.3.
        const int age = (m_step - i + spokes) % spokes;
        color.setAlphaF(float(1.0 - 0.8 * age / spokes));
        painter.setPen(QPen(color, outer / 4, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer * 0.85));
        painter.restore();
    }
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn.start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn.stop();
}

} // namespace velmora
