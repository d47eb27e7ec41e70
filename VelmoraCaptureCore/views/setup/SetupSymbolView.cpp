/*
 * A label that shows one SetupSymbol pixmap. It redraws when its symbol or tone changes and when
 * the application's palette or font changes, resolving the tone to a named palette colour where
 * one exists and to a text colour otherwise.
 */
#include "VelmoraCaptureCore/views/setup/SetupSymbolView.h"

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/kit/TextStyle.h"
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>

namespace velmora {

SetupSymbolView::SetupSymbolView(const QFont &font, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("symbol"));
    setFont(font);
    setAlignment(Qt::AlignCenter);
    draw();
}

void SetupSymbolView::set(SetupSymbol::Name symbol, ContentTone tone)
{
    // An unchanged symbol and tone skip the redraw.
    if (symbol == m_symbol && tone == m_tone)
        return;
    m_symbol = symbol;
    m_tone = tone;
    draw();
}

bool SetupSymbolView::event(QEvent *event)
{
    // The base class still handles every event; the redraw only follows the two application-wide
    // appearance changes.
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange)
        draw();
    return handled;
}

void SetupSymbolView::draw()
{
    const QPalette palette = QApplication::palette();
    // Tones with a named palette colour use it. Any other tone becomes primary text if it is
    // primary, and secondary text otherwise.
    const CapturePalette::Color named = paletteColor(m_tone);
    QColor color;
    if (named != CapturePalette::Color::none)
        color = CapturePalette::color(named, CapturePalette::appearance(palette));
    else
        color = TextStyle::tone(
            m_tone == ContentTone::primary ? TextStyle::Tone::primary : TextStyle::Tone::secondary, palette);
    // A font 16 pixels high gives a 14-pixel symbol in a 14 by 16 label, centred so it sits on the
    // text line.
    const int size = QFontMetrics(font()).height() - 2;
    setFixedSize(size, size + 2);
    setPixmap(SetupSymbol::pixmap(m_symbol, size, color, devicePixelRatioF()));
}

} // namespace velmora
