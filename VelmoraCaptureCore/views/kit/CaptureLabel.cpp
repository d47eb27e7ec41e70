/*
 * Implements the kit label on QLabel. applyStyle resolves font and tint or tone into the label's
 * own palette and reserves a left margin for the symbol; it runs at construction, after each
 * setter and on application palette or font changes. paintEvent draws the symbol in that margin,
 * then leaves the text to QLabel, except in the elided layout, where it draws one elided line
 * itself.
 */
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace velmora {

namespace {

constexpr int symbolGap = 6;

} // namespace

CaptureLabel::CaptureLabel(const QString &text, TextStyle::Font font, Layout layout, QWidget *parent)
    : QLabel(parent)
    , m_font(font)
    , m_layout(layout)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(layout == Layout::wrapping);
    if (layout == Layout::wrapping)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    if (layout == Layout::elided)
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
    applyStyle();
}

void CaptureLabel::setTextStyle(TextStyle::Font font)
{
    m_font = font;
    applyStyle();
}

void CaptureLabel::setTone(TextStyle::Tone tone)
{
    m_tone = tone;
    applyStyle();
}

void CaptureLabel::setTint(CapturePalette::Color color)
{
    m_tint = color;
    applyStyle();
}

QString CaptureLabel::toneName() const
{
    return QString::fromLatin1(
        m_tint != CapturePalette::Color::none ? CapturePalette::colorName(m_tint) : TextStyle::toneName(m_tone));
}

void CaptureLabel::setPlainToolTip(const QString &text)
{
    // Qt guesses whether a tool tip is rich text, so the text is escaped and wrapped in <p>, which
    // shows "a<b" as it stands; an empty text clears the tip.
    setToolTip(text.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
}

void CaptureLabel::setSymbol(std::optional<Symbol::Name> symbol)
{
    // An unchanged symbol returns early and skips the restyle and repaint.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    applyStyle();
    update();
}

QString CaptureLabel::drawnSymbol() const
{
    return m_symbol ? Symbol::id(*m_symbol) : QString();
}

int CaptureLabel::symbolSize() const
{
    // The symbol is 2 pixels shorter than the text line.
    return fontMetrics().height() - 2;
}

QSize CaptureLabel::minimumSizeHint() const
{
    // A zero minimum width lets an elided label shrink fully, while the height stays one line.
    if (m_layout == Layout::elided)
        return { 0, QLabel::minimumSizeHint().height() };
    return QLabel::minimumSizeHint();
}

bool CaptureLabel::event(QEvent *event)
{
    // The base handles the event first, so the restyle sees the application's new palette or font.
    const bool handled = QLabel::event(event);
    // The label's own palette and font are set here, so only the application's changes are followed.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange)
        applyStyle();
    return handled;
}

void CaptureLabel::paintEvent(QPaintEvent *event)
{
    if (m_symbol) {
        QPainter painter(this);
        const int size = symbolSize();
        // The vertical offset centres the symbol on the first line; x 0 lies in the left margin
        // that applyStyle reserves.
        const int top = contentsRect().top() + (fontMetrics().height() - size) / 2;
        painter.drawPixmap(QPoint(0, top),
            Symbol::pixmap(*m_symbol, size, palette().color(QPalette::WindowText), devicePixelRatioF()));
    }
    // QLabel honours the contents margin, so wrapped and single-line text starts after the symbol.
    if (m_layout != Layout::elided) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(
        area, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

void CaptureLabel::applyStyle()
{
    const QPalette application = QApplication::palette();
    // The font is set before the margin, so symbolSize below measures the new font's line height.
    setFont(TextStyle::font(m_font, QApplication::font()));
    QColor color = m_tint != CapturePalette::Color::none
        ? CapturePalette::color(m_tint, CapturePalette::appearance(application))
        : TextStyle::tone(m_tone, application);
    // Starting from the application palette lets every other role follow the application; both
    // text roles get the colour, so either role draws in it.
    QPalette own = application;
    own.setColor(QPalette::WindowText, color);
    own.setColor(QPalette::Text, color);
    setPalette(own);
    // The symbol sits in the leading margin, so wrapped lines keep their own column.
    setContentsMargins(m_symbol ? symbolSize() + symbolGap : 0, 0, 0, 0);
}

} // namespace velmora
