/*
 * Implements the kit button. The style chosen at construction fixes size policy, font, padding,
 * edge and opacity, while tint and symbol change only the label. sizeHint adds symbol, text and
 * padding. paintEvent draws fill, edge, focus chip or ring, symbol and elided label under one
 * opacity from currentOpacity. The font is rebuilt from labelFont when setTextStyle is called or
 * the application font changes, and changeEvent puts a link's underline back when a view replaces
 * its font.
 */
#include "VelmoraCaptureCore/views/kit/CaptureButton.h"

#include "VelmoraCaptureCore/views/kit/ButtonKeys.h"
#include "VelmoraCaptureCore/views/kit/ControlEdge.h"
#include "VelmoraCaptureCore/views/kit/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora {

namespace {

constexpr qreal cornerRadius = 6;
constexpr int symbolGap = 6;

} // namespace

CaptureButton::CaptureButton(Style style, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // TabFocus: a mouse click does not give focus, so the focus ring appears only after keyboard
    // navigation.
    setFocusPolicy(Qt::TabFocus);
    const bool fullWidth = style == Style::primary || style == Style::secondary;
    // Primary and secondary buttons stretch across their layout; links and rows keep their size
    // hint.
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
    // Reached only for a value outside the enum.
    return {};
}

void CaptureButton::setTint(CapturePalette::Color color)
{
    m_tint = color;
    update();
}

QString CaptureButton::toneName() const
{
    if (m_tint != CapturePalette::Color::none)
        return QString::fromLatin1(CapturePalette::colorName(m_tint));
    // Untinted buttons report the colour their style falls back to in textColor.
    return m_style == Style::link ? QStringLiteral("link") : QStringLiteral("primary");
}

QColor CaptureButton::textColor(Style style, CapturePalette::Color tint, const QPalette &palette)
{
    // The primary label sits on the filled background, so it stays white whatever the tint.
    if (style == Style::primary)
        return Qt::white;
    if (tint != CapturePalette::Color::none)
        return CapturePalette::color(tint, CapturePalette::appearance(palette));
    if (style == Style::link)
        return TextStyle::tone(TextStyle::Tone::secondary, palette);
    return palette.color(QPalette::WindowText);
}

QColor CaptureButton::boundaryColor(Style style, const QPalette &palette)
{
    switch (style) {
    case Style::primary:
        return CapturePalette::buttonFill(CapturePalette::appearance(palette));
    case Style::secondary:
        return ControlEdge::color(palette);
    case Style::link:
    case Style::row:
        break;
    }
    // Links and rows give an invalid QColor.
    return {};
}

void CaptureButton::setSymbol(std::optional<Symbol::Name> symbol)
{
    // Setting the same symbol again returns early and skips the relayout.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    // The symbol changes symbolWidth and so the width in sizeHint.
    updateGeometry();
    update();
}

QString CaptureButton::drawnSymbol() const
{
    return m_symbol ? Symbol::id(*m_symbol) : QString();
}

int CaptureButton::symbolSize() const
{
    // The symbol is 3 pixels shorter than a text line: a 16-pixel line gives 13, and symbolWidth
    // 19 with the gap.
    return fontMetrics().height() - 3;
}

int CaptureButton::symbolWidth() const
{
    return m_symbol ? symbolSize() + symbolGap : 0;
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
        // Disabled is tested first, so a pressed disabled button shows 0.4.
        return !enabled ? 0.4 : pressed ? 0.75 : 1.0;
    case Style::link:
        return !enabled ? 0.4 : pressed ? 0.5 : 1.0;
    case Style::row:
        // Rows ignore enabled and dim only while pressed.
        return pressed ? 0.5 : 1.0;
    }
    return 1.0;
}

QFont CaptureButton::labelFont() const
{
    QFont font = TextStyle::font(m_font, QApplication::font());
    // A primary button overrides m_font; setTextStyle still stores the font but changes nothing
    // there.
    if (m_style == Style::primary) {
        font = TextStyle::font(TextStyle::Font::body, QApplication::font());
        font.setWeight(QFont::Medium);
    }
    // Links are underlined and every other style is explicitly not, whatever the text style
    // carries.
    font.setUnderline(m_style == Style::link);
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
    // For a primary button with an 80-pixel label on a 16-pixel line and no symbol: 80+12+12 = 104
    // wide and 16+5+5 = 26 high.
    return { symbolWidth() + metrics.horizontalAdvance(text()) + pad.left() + pad.right(),
        metrics.height() + pad.top() + pad.bottom() };
}

QSize CaptureButton::minimumSizeHint() const
{
    // The minimum equals the hint, so layouts do not squeeze the label below its full width.
    return sizeHint();
}

bool CaptureButton::event(QEvent *event)
{
    // The base handles the event first; labelFont reads QApplication::font, so an application font
    // change rebuilds it.
    const bool handled = QAbstractButton::event(event);
    if (event->type() == QEvent::ApplicationFontChange) {
        setFont(labelFont());
        updateGeometry();
    }
    return handled;
}

void CaptureButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // A link keeps its underline under any font a view gives it.
    if (event->type() == QEvent::FontChange && m_style == Style::link && !font().underline()) {
        QFont underlined = font();
        underlined.setUnderline(true);
        // setFont raises another FontChange, but the font is then underlined, so the test above
        // stops a second pass.
        setFont(underlined);
    }
}

void CaptureButton::keyPressEvent(QKeyEvent *event)
{
    // Other keys, Space included, keep Qt's own handling.
    if (!ButtonKeys::pressOnReturn(*this, event))
        QAbstractButton::keyPressEvent(event);
}

void CaptureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity is set before anything is painted, so it dims fill, edge, label and ring alike.
    painter.setOpacity(currentOpacity());
    const QPalette application = QApplication::palette();
    const auto appearance = CapturePalette::appearance(application);

    const bool focused = hasFocus();
    if (m_style == Style::primary || m_style == Style::secondary) {
        QPainterPath shape;
        // When focused, the fill takes FocusRing's fill area and radius in place of the full
        // rectangle.
        if (focused)
            shape.addRoundedRect(FocusRing::fillArea(QRectF(rect())), FocusRing::fillRadius(cornerRadius),
                FocusRing::fillRadius(cornerRadius));
        else
            shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(shape,
            m_style == Style::primary ? CapturePalette::buttonFill(appearance)
                                      : TextStyle::tone(TextStyle::Tone::quaternary, application));
        // The faint fill alone is lost on the window; a focused button's ring marks the edge instead.
        if (m_style == Style::secondary && !focused)
            ControlEdge::paint(painter, QRectF(rect()), cornerRadius, application);
    }

    QColor color = textColor(m_style, m_tint, application);
    // A link's label fills its whole rectangle: a ring there would cross the letters.
    const bool chip = focused && m_style == Style::link;
    if (chip) {
        FocusRing::paintChip(painter, QRectF(rect()), 3, application);
        color = FocusRing::textOnChip(application);
    }
    painter.setPen(color);
    painter.setFont(font());
    const QRect area = rect().marginsRemoved(padding());
    // The elision width leaves room for the symbol, so the label never runs under it.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width() - symbolWidth());
    if (!m_symbol) {
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown);
    } else {
        // Symbol and label are centred together.
        const int size = symbolSize();
        const int width = symbolWidth() + fontMetrics().horizontalAdvance(shown);
        // An area 100 wide with a 60-wide group gives left = area.left() + 20; std::max keeps an
        // overlong group from starting left of the area.
        const int left = area.left() + std::max(0, (area.width() - width) / 2);
        painter.drawPixmap(QPoint(left, area.top() + (area.height() - size) / 2),
            Symbol::pixmap(*m_symbol, size, color, devicePixelRatioF()));
        // The text rectangle runs from just after the symbol to area.right(); the +1 is there
        // because QRect's right edge is inclusive.
        painter.drawText(
            QRect(left + symbolWidth(), area.top(), area.right() - left - symbolWidth() + 1, area.height()),
            Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    }
    // The ring is painted last, so it lies over the fill and label; a link already shows the chip
    // instead.
    if (focused && !chip)
        FocusRing::paint(painter, QRectF(rect()), cornerRadius, application);
}

} // namespace velmora
