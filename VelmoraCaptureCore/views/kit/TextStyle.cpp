#include "VelmoraCaptureCore/views/kit/TextStyle.h"

#include <algorithm>

namespace velmora {

QFont TextStyle::font(Font style, const QFont &base)
{
    QFont font = base;
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    auto smaller = [&](double points) { font.setPointSizeF(std::max(6.0, size - points)); };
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

double TextStyle::toneAlpha(Tone tone)
{
    switch (tone) {
    case Tone::primary:
        return 1.0;
    case Tone::secondary:
        return 0.55;
    case Tone::tertiary:
        return 0.3;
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
