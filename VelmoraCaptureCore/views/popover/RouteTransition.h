#pragma once

#include "VelmoraCaptureCore/views/popover/CaptureRoute.h"

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace velmora {

/// The change from one screen to the next, drawn over the route area for its duration: the old
/// picture leaves and the new one enters, each fading and, unless motion is reduced, sliding 16 pixels
/// (the root screen to and from the left, the others to and from the right). Removes itself when done.
class RouteTransition : public QWidget
{
    Q_OBJECT

public:
    static constexpr int slide = 16;

    /// The horizontal offset a screen of route leaves towards and enters from.
    static int offset(CaptureRoute route, bool reduceMotion);

    RouteTransition(
        QWidget *area, QPixmap leaving, CaptureRoute from, QPixmap entering, CaptureRoute to, bool reduceMotion);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_leaving;
    QPixmap m_entering;
    int m_leavingOffset;
    int m_enteringOffset;
    QVariantAnimation *m_progress;
};

} // namespace velmora
