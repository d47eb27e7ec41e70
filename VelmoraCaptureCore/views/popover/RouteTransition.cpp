/*
 * Cross-fades two snapshots of the route area. The widget is laid over the area and raised, and a
 * QVariantAnimation from 0 to 1 repaints it on each value, using the palette's route duration and
 * curve. The leaving picture fades out while moving towards its offset, and the entering one fades
 * in while moving from its offset to 0. When the animation finishes, the widget deletes itself.
 */
#include "VelmoraCaptureCore/views/popover/RouteTransition.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QPainter>
#include <QVariantAnimation>

namespace velmora {

int RouteTransition::offset(CaptureRoute route, bool reduceMotion)
{
    if (reduceMotion)
        return 0;
    // Root gets −16 and every other route +16. Going from root to another screen, the root slides
    // out to the left and the new screen comes in from the right.
    return route == CaptureRoute::root ? -slide : slide;
}

RouteTransition::RouteTransition(
    QWidget *area, QPixmap leaving, CaptureRoute from, QPixmap entering, CaptureRoute to, bool reduceMotion)
    : QWidget(area)
    , m_leaving(std::move(leaving))
    , m_entering(std::move(entering))
    , m_leavingOffset(offset(from, reduceMotion))
    , m_enteringOffset(offset(to, reduceMotion))
    , m_progress(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("routeTransition"));
    setGeometry(area->rect());
    // A filled background hides the live widgets underneath, which would otherwise show through
    // both half-transparent pictures mid-way.
    setAutoFillBackground(true);
    const auto &motion = CapturePalette::routeAnimation();
    m_progress->setDuration(motion.milliseconds);
    m_progress->setEasingCurve(motion.curve);
    m_progress->setStartValue(0.0);
    m_progress->setEndValue(1.0);
    connect(m_progress, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Self-deletion ends the overlay, so the caller need not keep or free it.
    connect(m_progress, &QVariantAnimation::finished, this, &QObject::deleteLater);
    raise();
    show();
    m_progress->start();
}

void RouteTransition::paintEvent(QPaintEvent *)
{
    const double t = m_progress->currentValue().toDouble();
    QPainter painter(this);
    painter.setOpacity(1.0 - t);
    // With t = 0.25 and root leaving, the old picture is at qRound(−16 × 0.25) = −4 and 75 %
    // opaque; the new one is at qRound(16 × 0.75) = 12 and 25 % opaque.
    painter.drawPixmap(qRound(m_leavingOffset * t), 0, m_leaving);
    painter.setOpacity(t);
    painter.drawPixmap(qRound(m_enteringOffset * (1.0 - t)), 0, m_entering);
}

} // namespace velmora
