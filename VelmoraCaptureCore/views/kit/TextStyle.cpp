#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <QFontDatabase>

#include <algorithm>

namespace velmora {

QFont TextStyle::font(Font style, const QFont &base)
{
    QFont font = base;
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    const double smallest = std::min(size, smallestSize());
    auto smaller = [&](double points) { font.setPointSizeF(std::max(smallest, size - points)); };
    switch (style) {
    case Font::body:
        break;
    case Font::headline:
        font.setBold(true);
        break;
    case Font::callout:
        smaller(1);
        break;
    case Font::caption:
        smaller(3);
        break;
    case Font::caption2:
        smaller(4);
        break;
    }
    return font;
}

double TextStyle::smallestSize()
{
    // Desktops without a small font of their own report their general font for it.
    const double small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
    const double general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    const double size = small > 0 && small < general ? small : general - 1;
    // 8 points is about 11 pixels at the usual 96 dots per inch; smaller is hard to read on any panel.
    return std::max(8.0, size);
}

double TextStyle::toneAlpha(Tone tone)
{
    switch (tone) {
    case Tone::primary:
        return 1.0;
    // Secondary and tertiary text stay at 4.5:1 or more on the window and on a hovered row.
    case Tone::secondary:
        return 0.72;
    case Tone::tertiary:
        return 0.65;
    case Tone::quaternary:
        return 0.12;
    }
    return 1.0;
}

QColor TextStyle::tone(Tone tone, const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(toneAlpha(tone)));
    return color;
}

const char *TextStyle::toneName(Tone tone)
{
    switch (tone) {
    case Tone::primary:
        return "primary";
    case Tone::secondary:
        return "secondary";
    case Tone::tertiary:
        return "tertiary";
    case Tone::quaternary:
        return "quaternary";
    }
    return "primary";
}

} // namespace velmora
