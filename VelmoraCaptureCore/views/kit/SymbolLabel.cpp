/*
 * Keeps a symbol pixmap and a wrapping text side by side in one palette colour; drawSymbol fixes
 * the pixmap's size from the text's font, so it runs again when the symbol, the application
 * palette or the application font changes.
 */
#include "VelmoraCaptureCore/views/kit/SymbolLabel.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace velmora {

SymbolLabel::SymbolLabel(Symbol::Name symbol, CapturePalette::Color color, TextStyle::Font font, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(new CaptureLabel({}, font, CaptureLabel::Layout::wrapping))
    , m_name(symbol)
    , m_color(color)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the text wraps.
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    m_text->setTint(color);
    drawSymbol();
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

void SymbolLabel::setText(const QString &text)
{
    m_text->setText(text);
}

void SymbolLabel::setSymbol(Symbol::Name symbol, CapturePalette::Color color)
{
    m_name = symbol;
    m_color = color;
    m_text->setTint(color);
    drawSymbol();
}

QString SymbolLabel::toneName() const
{
    return QString::fromLatin1(CapturePalette::colorName(m_color));
}

QString SymbolLabel::symbolName() const
{
    // Empty for waveform, which has no theme name.
    return Symbol::themeName(m_name);
}

bool SymbolLabel::event(QEvent *event)
{
    // The base class handles the event first; the pixmap is then redrawn because its colour and
    // size were fixed when it was drawn.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange)
        drawSymbol();
    return handled;
}

void SymbolLabel::drawSymbol()
{
    // Example: a font height of 17 gives a 15-pixel symbol, centred in a 15 × 17 label.
    const int size = m_text->fontMetrics().height() - 2;
    m_symbol->setFixedSize(size, size + 2);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_symbol->setPixmap(Symbol::pixmap(m_name, size,
        CapturePalette::color(m_color, CapturePalette::appearance(QApplication::palette())), devicePixelRatioF()));
}

} // namespace velmora
