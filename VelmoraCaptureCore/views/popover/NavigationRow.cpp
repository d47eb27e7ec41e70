/*
 * Draws a clickable row as a button subclass. The constructor stores the action and runs it on
 * each clicked signal, and setTitle keeps the text and the accessible name in step. The size hints
 * and paintEvent share one geometry: highlightReach insets on both sides, verticalPadding above
 * and below, and a chevronSize square at the right edge. paintEvent draws the highlight first,
 * then the chevron and the elided title, and the focus ring last. Return goes through ButtonKeys
 * before the base key handling.
 */
#include "VelmoraCaptureCore/views/popover/NavigationRow.h"

#include "VelmoraCaptureCore/views/kit/ButtonKeys.h"
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"
#include "VelmoraCaptureCore/views/kit/RowHighlight.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QApplication>
#include <QPainter>

namespace velmora {

namespace {

// Space above and below the title, counted twice in the height from sizeHint.
constexpr int verticalPadding = 6;
constexpr int chevronSize = 10;

} // namespace

NavigationRow::NavigationRow(const QString &title, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_highlight(new RowHighlight(this))
    , m_action(std::move(action))
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Runs the action only when one was given; calling an empty std::function would throw
    // bad_function_call.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void NavigationRow::setTitle(const QString &title)
{
    // An unchanged title skips the text update and the repaint.
    if (title == text())
        return;
    setText(title);
    setAccessibleName(title);
    update();
}

QSize NavigationRow::sizeHint() const
{
    // The width is the title's advance, plus the reach on both sides, the 8-pixel gap before the
    // chevron, and the chevron itself; a 100-pixel title gives 100 + 12 + 8 + 10 = 130.
    return { fontMetrics().horizontalAdvance(text()) + 2 * highlightReach + 8 + chevronSize,
        fontMetrics().height() + 2 * verticalPadding };
}

QSize NavigationRow::minimumSizeHint() const
{
    // The minimum leaves no room for the title, which paintEvent then elides, but it keeps the
    // reach, the chevron and the full height.
    return { 2 * highlightReach + chevronSize, sizeHint().height() };
}

void NavigationRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_highlight->paint(painter, QRectF(rect()));
    // Set after the highlight is painted, so the highlight stays at full opacity while everything
    // drawn below takes the disabled or pressed opacity.
    painter.setOpacity(CaptureButton::opacity(CaptureButton::Style::row, isEnabled(), isDown()));
    const QPalette application = QApplication::palette();
    const QRect content = rect().adjusted(highlightReach, verticalPadding, -highlightReach, -verticalPadding);
    // The chevron sits against the content's right edge and is centred vertically; the +1 makes up
    // for QRect::right() being one less than left plus width.
    const QRect chevron(
        content.right() - chevronSize + 1, content.center().y() - chevronSize / 2 + 1, chevronSize, chevronSize);
    painter.drawPixmap(chevron.topLeft(),
        Symbol::pixmap(Symbol::Name::chevronRight, chevronSize, TextStyle::tone(TextStyle::Tone::tertiary, application),
            devicePixelRatioF()));
    QRect titleArea = content;
    // The title stops 8 pixels before the chevron, the same gap that sizeHint counts.
    titleArea.setRight(chevron.left() - 8);
    painter.setPen(application.color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(titleArea, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
        fontMetrics().elidedText(text(), Qt::ElideRight, titleArea.width()));
    // Drawn last, so the ring lies over the highlight and the text.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), RowHighlight::cornerRadius, application);
}

void NavigationRow::keyPressEvent(QKeyEvent *event)
{
    if (!ButtonKeys::pressOnReturn(*this, event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace velmora
