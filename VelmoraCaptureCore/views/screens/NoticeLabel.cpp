/*
 * Pairs a symbol pixmap with a wrapping caption text and draws the symbol again whenever the
 * symbol, the application palette or the application font changes. present sets symbol, text and
 * tool tip at once; the properties report the symbol's name and the kit id actually drawn.
 */
#include "VelmoraCaptureCore/views/screens/NoticeLabel.h"

#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"
#include "VelmoraCaptureCore/views/kit/Symbol.h"
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace velmora {

NoticeLabel::NoticeLabel(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel)
    , m_text(screens::secondaryLabel(
          QStringLiteral("noticeText"), {}, TextStyle::Font::caption, CaptureLabel::Layout::wrapping))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    drawSymbol();
}

QString NoticeLabel::text() const
{
    return m_text->text();
}

QString NoticeLabel::symbolName() const
{
    switch (m_name) {
    case ScreenSymbol::signIn:
        return QStringLiteral("signIn");
    case ScreenSymbol::offline:
        return QStringLiteral("offline");
    case ScreenSymbol::warning:
        return QStringLiteral("warning");
    case ScreenSymbol::failure:
        // failure breaks out so that the one return after the switch also covers any value outside
        // the named cases.
        break;
    }
    return QStringLiteral("failure");
}

QString NoticeLabel::drawnSymbol() const
{
    return Symbol::id(screens::symbolName(m_name));
}

void NoticeLabel::present(ScreenSymbol symbol, const QString &text, const QString &toolTip)
{
    m_name = symbol;
    m_text->setText(text);
    setAccessibleName(text);
    // The tool tip is a failure's message: data, never markup.
    setToolTip(toolTip.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(toolTip.toHtmlEscaped()));
    m_text->setPlainToolTip(toolTip);
    drawSymbol();
}

bool NoticeLabel::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Palette and font changes alter the symbol's tint and size, so it is drawn again after the
    // base handling.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange)
        drawSymbol();
    return handled;
}

void NoticeLabel::drawSymbol()
{
    // Sized from the text's line height: a 16-pixel line gives a 14-pixel symbol in a 14 by 16
    // box, so a font change must redraw it.
    const int size = m_text->fontMetrics().height() - 2;
    m_symbol->setFixedSize(size, size + 2);
    m_symbol->setAlignment(Qt::AlignCenter);
    // Drawn at the widget's device pixel ratio so it stays sharp on high-density screens.
    m_symbol->setPixmap(Symbol::pixmap(screens::symbolName(m_name), size,
        TextStyle::tone(TextStyle::Tone::secondary, QApplication::palette()), devicePixelRatioF()));
}

} // namespace velmora
