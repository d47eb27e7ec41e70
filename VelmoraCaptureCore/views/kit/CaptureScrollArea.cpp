/*
 * Lays content into a Column inside a frameless, widget-resizable scroll area with both native
 * bars turned off, and draws a Bar widget over the area's right edge that reads and drives the
 * hidden vertical QScrollBar. The Bar shows itself only while that scroll bar's range is
 * non-empty. It refreshes when the range changes and repaints when the value changes. The area
 * places it again on every resize and refreshes it after setContent, so it stays raised above
 * whatever content was added.
 */
#include "VelmoraCaptureCore/views/kit/CaptureScrollArea.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {

// Shortest thumb in pixels, so that very tall content still leaves a thumb that can be grabbed.
constexpr int shortestThumb = 24;

/// Holds the content. Its minimum height is left out when the content wraps: the area would otherwise take
/// the height of every label wrapped at its narrowest, and show a bar for content that fits.
class Column : public QWidget
{
public:
    QSize minimumSizeHint() const override
    {
        const QSize hint = QWidget::minimumSizeHint();
        return hasHeightForWidth() ? QSize(hint.width(), 0) : hint;
    }
};

} // namespace

class CaptureScrollArea::Bar : public QWidget
{
public:
    explicit Bar(QScrollBar &scroll, QWidget *parent)
        : QWidget(parent)
        , m_scroll(scroll)
    {
        setObjectName(QStringLiteral("scrollBar"));
        setCursor(Qt::ArrowCursor);
        // A range change can show or hide the bar, while a value change only moves the thumb.
        connect(&scroll, &QScrollBar::rangeChanged, this, [this] { refresh(); });
        connect(&scroll, &QScrollBar::valueChanged, this, [this] { update(); });
    }

    void refresh()
    {
        setVisible(m_scroll.maximum() > m_scroll.minimum());
        // Raised on each refresh so that it stays above the viewport and the content set into it
        // after the bar was made.
        raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by one pixel on each side, so a 6-pixel bar gives a 4-pixel thumb whose ends are
        // fully round (radius half its width).
        const QRectF thumb = this->thumb().adjusted(1, 1, -1, -1);
        shape.addRoundedRect(thumb, thumb.width() / 2, thumb.width() / 2);
        painter.fillPath(shape, CapturePalette::controlOutline(CapturePalette::appearance(QApplication::palette())));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const QRect shown = thumb();
        if (shown.contains(event->position().toPoint())) {
            // Keeps the offset of the press within the thumb, so a drag holds that point of the
            // thumb under the pointer.
            m_grab = int(event->position().y()) - shown.top();
            return;
        }
        m_grab = -1;
        // A press off the thumb pages toward the press and clears any grab, so the moves that
        // follow do nothing.
        m_scroll.triggerAction(event->position().y() < shown.top() ? QAbstractSlider::SliderPageStepSub
                                                                   : QAbstractSlider::SliderPageStepAdd);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_grab < 0)
            return;
        // The thumb's top can move over the height less its length. For example, height 200 and
        // thumb 50 give travel 150; a pointer at y 95 with grab 20 gives share 0.5, the middle of
        // the range. A thumb as tall as the bar leaves nothing to drag.
        const int travel = height() - thumb().height();
        if (travel <= 0)
            return;
        const double share = std::clamp((event->position().y() - m_grab) / travel, 0.0, 1.0);
        m_scroll.setValue(m_scroll.minimum() + qRound(share * (m_scroll.maximum() - m_scroll.minimum())));
    }

    void mouseReleaseEvent(QMouseEvent *) override { m_grab = -1; }

    // The wheel over the bar scrolls just as it does over the content, by going through the scroll
    // bar.
    void wheelEvent(QWheelEvent *event) override { QApplication::sendEvent(&m_scroll, event); }

private:
    QRect thumb() const
    {
        const int range = m_scroll.maximum() - m_scroll.minimum();
        const int page = std::max(1, m_scroll.pageStep());
        // The length is the page's share of range plus page. For example, height 300, page 100 and
        // range 200 give 300*100/300 = 100, which is then kept between shortestThumb and the full
        // height.
        const int length = std::clamp(height() * page / std::max(1, range + page), shortestThumb, height());
        // The top is the remaining travel scaled by the value's place in the range: range 200,
        // value 100 and length 100 give (300-100)*100/200 = 100.
        const int top = range > 0 ? (height() - length) * (m_scroll.value() - m_scroll.minimum()) / range : 0;
        return { 0, top, width(), length };
    }

    QScrollBar &m_scroll;
    int m_grab = -1;
};

CaptureScrollArea::CaptureScrollArea(QWidget *parent)
    : QScrollArea(parent)
    , m_bar(nullptr)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Both native bars stay off, so the width left for the content never changes when the content
    // overflows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area shows nothing when focused; the controls in it take the focus.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    m_bar = new Bar(*verticalScrollBar(), this);
    m_bar->refresh();
}

void CaptureScrollArea::setContent(QWidget *content)
{
    // Each call makes a new Column, and setWidget deletes the previous one, which holds the
    // earlier content.
    auto *column = new Column;
    column->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    setWidget(column);
    // Raises the bar over the new column and shows or hides it for the new range.
    m_bar->refresh();
}

bool CaptureScrollArea::isBarShown() const
{
    return !m_bar->isHidden();
}

void CaptureScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    placeBar();
}

void CaptureScrollArea::placeBar()
{
    // The bar is full height and barWidth pixels wide, flush with the right edge.
    m_bar->setGeometry(width() - barWidth, 0, barWidth, height());
    m_bar->refresh();
}

} // namespace velmora
