/*
 * Small factories shared by the screens: box layouts without margins, labels in a set tone,
 * link-style buttons sized to their text, and the mapping from ScreenSymbol to kit symbol names.
 * Apart from column with an owner, each widget or layout returned has no parent, and the layout
 * the caller adds it to takes it over.
 */
#include "VelmoraCaptureCore/views/screens/ScreenParts.h"

#include <QFontMetricsF>

#include <cmath>

namespace velmora::screens {

QVBoxLayout *column(int spacing, QWidget *owner)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout *line(int spacing)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

CaptureLabel *label(const QString &objectName, const QString &text, TextStyle::Font font, CaptureLabel::Layout layout)
{
    auto *made = new CaptureLabel(text, font, layout);
    made->setObjectName(objectName);
    return made;
}

CaptureLabel *secondaryLabel(
    const QString &objectName, const QString &text, TextStyle::Font font, CaptureLabel::Layout layout)
{
    CaptureLabel *made = label(objectName, text, font, layout);
    made->setTone(TextStyle::Tone::secondary);
    return made;
}

CaptureButton *link(const QString &objectName, const QString &text, TextStyle::Font font, CapturePalette::Color tint,
    const QString &toolTip)
{
    auto *made = new CaptureButton(CaptureButton::Style::link, text);
    made->setObjectName(objectName);
    made->setTextStyle(font);
    made->setTint(tint);
    // The link's text doubles as its accessible name; an empty tool tip leaves the button's tool
    // tip unset.
    made->setAccessibleName(text);
    if (!toolTip.isEmpty())
        made->setToolTip(toolTip);
    fitLink(made);
    return made;
}

void fitLink(CaptureButton *link)
{
    const qreal width = QFontMetricsF(link->font()).horizontalAdvance(link->text());
    // Rounding the fractional width up and adding one pixel covers what a whole-pixel measure
    // would cut off: a width of 40.3 gives a minimum of 42.
    link->setMinimumWidth(int(std::ceil(width)) + 1);
}

CaptureLabel *linkSeparator(const QString &objectName, TextStyle::Font font)
{
    CaptureLabel *made = label(objectName, QStringLiteral("|"), font);
    made->setTone(TextStyle::Tone::tertiary);
    return made;
}

Symbol::Name symbolName(ScreenSymbol symbol)
{
    switch (symbol) {
    case ScreenSymbol::failure:
        return Symbol::Name::errorFilled;
    case ScreenSymbol::signIn:
        return Symbol::Name::account;
    case ScreenSymbol::offline:
        return Symbol::Name::offline;
    case ScreenSymbol::warning:
        break;
    }
    // warning, and any value outside the enum, both fall through to the warning symbol.
    return Symbol::Name::warning;
}

} // namespace velmora::screens
