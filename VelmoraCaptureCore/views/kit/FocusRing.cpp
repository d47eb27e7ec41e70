/*
 * Draws the kit's focus marks: a ring 2 wide, centred half its width inside the bounds; a filled
 * chip behind a link's label; and the rectangle and radius for a focused fill drawn inside the
 * ring. decorate installs one shared event filter on a style-painted control. On each paint while
 * the control has the focus, the filter lets the control paint itself, then draws the ring over it
 * with radius 4.
 */
#include "VelmoraCaptureCore/views/kit/FocusRing.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace velmora {

namespace {

/// Lets the control paint itself, then paints the ring over it.
class RingOverControl : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *control = qobject_cast<QWidget *>(watched);
        if (!control || event->type() != QEvent::Paint || !control->hasFocus())
            return QObject::eventFilter(watched, event);
        // The paint event is delivered here by hand so that the ring lands after the control's own
        // painting; returning true keeps the control from painting a second time.
        static_cast<QObject *>(control)->event(event);
        QPainter painter(control);
        FocusRing::paint(painter, QRectF(control->rect()), 4, QApplication::palette());
        return true;
    }
};

} // namespace

QColor FocusRing::color(const QPalette &palette)
{
    // The text colour taken as far from the window as it goes: a dark desktop's near-white text stands
    // closer to the grey edge that the ring replaces than 3:1.
    return CapturePalette::appearance(palette) == CapturePalette::Appearance::dark ? QColor(Qt::white)
                                                                                   : QColor(Qt::black);
}

void FocusRing::paint(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    painter.save();
    // Opacity is forced to 1 so a ring on a dimmed control stays at full strength; restore gives
    // the caller its opacity back.
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(palette), width));
    painter.setBrush(Qt::NoBrush);
    const qreal half = width / 2;
    const qreal corner = std::max<qreal>(0, radius - half);
    painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), corner, corner);
    painter.restore();
}

void FocusRing::paintChip(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    painter.save();
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(palette));
    painter.drawRoundedRect(bounds, radius, radius);
    painter.restore();
}

QColor FocusRing::textOnChip(const QPalette &palette)
{
    // The window colour, so the label reads on a chip of the ring's black or white.
    return palette.color(QPalette::Active, QPalette::Window);
}

QRectF FocusRing::fillArea(const QRectF &bounds)
{
    return bounds.adjusted(reach, reach, -reach, -reach);
}

qreal FocusRing::fillRadius(qreal radius)
{
    // For a radius of 4 the fill moves in by 3.5 on each side and its radius would be 0.5, but it
    // is clamped to 1.
    return std::max<qreal>(1, radius - reach);
}

void FocusRing::decorate(QWidget &control)
{
    static auto *ring = new RingOverControl(qApp);
    control.installEventFilter(ring);
}

} // namespace velmora
