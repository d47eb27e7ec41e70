#include "VelmoraCaptureCore/views/kit/CaptureButton.h"

#include "VelmoraCaptureCore/views/kit/ButtonKeys.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

namespace {

constexpr qreal cornerRadius = 6;

} // namespace

CaptureButton::CaptureButton(Style style, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    const bool fullWidth = style == Style::primary || style == Style::secondary;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(labelFont());
}

QString CaptureButton::styleName() const
{
    switch (m_style) {
    case Style::primary:
        return QStringLiteral("primary");
    case Style::secondary:
        return QStringLiteral("secondary");
    case Style::link:
        return QStringLiteral("link");
    case Style::row:
        return QStringLiteral("row");
    }
    return {};
}

void CaptureButton::setTint(CapturePalette::Color color)
{
    m_tint = color;
    update();
}

void CaptureButton::setTextStyle(TextStyle::Font font)
{
    m_font = font;
    setFont(labelFont());
    updateGeometry();
}

double CaptureButton::opacity(Style style, bool enabled, bool pressed)
{
    switch (style) {
    case Style::primary:
    case Style::secondary:
        return !enabled ? 0.4 : pressed ? 0.75 : 1.0;
    case Style::link:
        return !enabled ? 0.4 : pressed ? 0.5 : 1.0;
    case Style::row:
        return pressed ? 0.5 : 1.0;
    }
    return 1.0;
}

QFont CaptureButton::labelFont() const
{
    QFont font = TextStyle::font(m_font, QApplication::font());
    if (m_style == Style::primary) {
        font = TextStyle::font(TextStyle::Font::body, QApplication::font());
        font.setWeight(QFont::Medium);
    }
    return font;
}

QMargins CaptureButton::padding() const
{
    switch (m_style) {
    case Style::primary:
    case Style::secondary:
        return { 12, 5, 12, 5 };
    case Style::link:
        return { 0, 1, 0, 1 };
    case Style::row:
        return {};
    }
    return {};
}

QSize CaptureButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins pad = padding();
    return { metrics.horizontalAdvance(text()) + pad.left() + pad.right(),
        metrics.height() + pad.top() + pad.bottom() };
}

QSize CaptureButton::minimumSizeHint() const
{
    return sizeHint();
}

void CaptureButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::ApplicationFontChange) {
        setFont(labelFont());
        updateGeometry();
    }
}

void CaptureButton::keyPressEvent(QKeyEvent *event)
{
    if (!ButtonKeys::pressOnReturn(*this, event))
        QAbstractButton::keyPressEvent(event);
}

void CaptureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(currentOpacity());
    const QPalette application = QApplication::palette();
    const auto appearance = CapturePalette::appearance(application);

    const bool focused = hasFocus();
    if (m_style == Style::primary || m_style == Style::secondary) {
        QPainterPath shape;
        if (focused)
            shape.addRoundedRect(FocusRing::fillArea(QRectF(rect())), FocusRing::fillRadius(cornerRadius),
                FocusRing::fillRadius(cornerRadius));
        else
            shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(shape,
            m_style == Style::primary ? CapturePalette::indigo(appearance)
                                      : TextStyle::tone(TextStyle::Tone::quaternary, application));
    }

    QColor color = m_style == Style::primary ? QColor(Qt::white) : application.color(QPalette::WindowText);
    if (m_tint != CapturePalette::Color::none)
        color = CapturePalette::color(m_tint, appearance);
    // A link's label fills its whole rectangle: a ring there would cross the letters.
    const bool chip = focused && m_style == Style::link;
    if (chip) {
        FocusRing::paintChip(painter, QRectF(rect()), 3, application);
        color = FocusRing::textOnChip(application);
    }
    painter.setPen(color);
    painter.setFont(font());
    const QRect area = rect().marginsRemoved(padding());
    painter.drawText(
        area, Qt::AlignCenter | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    if (focused && !chip)
        FocusRing::paint(painter, QRectF(rect()), cornerRadius, application);
}

} // namespace velmora
