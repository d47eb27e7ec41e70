#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

namespace velmora {

QColor CapturePalette::hexColor(unsigned rgb)
{
    return QColor::fromRgbF(
        float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f, 1.0f);
}

QColor CapturePalette::srgbColor(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor CapturePalette::indigo(Appearance appearance)
{
    static const QColor light = hexColor(0x312E81);
    static const QColor dark = hexColor(0x6366F1);
    return appearance == Appearance::dark ? dark : light;
}

QColor CapturePalette::accent(Appearance appearance)
{
    static const QColor light = hexColor(0x312E81);
    static const QColor dark = hexColor(0x818CF8);
    return appearance == Appearance::dark ? dark : light;
}

QColor CapturePalette::green()
{
    static const QColor color = srgbColor(0.063, 0.725, 0.506);
    return color;
}

QColor CapturePalette::amber()
{
    static const QColor color = srgbColor(0.961, 0.62, 0.043);
    return color;
}

QColor CapturePalette::red()
{
    static const QColor color = srgbColor(0.937, 0.267, 0.267);
    return color;
}

QColor CapturePalette::rowHover(Appearance appearance)
{
    static const QColor light = QColor::fromRgbF(0, 0, 0, 0.07f);
    static const QColor dark = QColor::fromRgbF(1, 1, 1, 0.1f);
    return appearance == Appearance::dark ? dark : light;
}

QColor CapturePalette::color(Color name, Appearance appearance)
{
    switch (name) {
    case Color::none:
        return {};
    case Color::indigo:
        return indigo(appearance);
    case Color::accent:
        return accent(appearance);
    case Color::green:
        return green();
    case Color::amber:
        return amber();
    case Color::red:
        return red();
    }
    return {};
}

const char *CapturePalette::colorName(Color name)
{
    switch (name) {
    case Color::none:
        return "none";
    case Color::indigo:
        return "indigo";
    case Color::accent:
        return "accent";
    case Color::green:
        return "green";
    case Color::amber:
        return "amber";
    case Color::red:
        return "red";
    }
    return "none";
}

const CapturePalette::Motion &CapturePalette::routeAnimation()
{
    static const Motion motion { 160, QEasingCurve(QEasingCurve::OutQuad) };
    return motion;
}

const CapturePalette::Motion &CapturePalette::hoverAnimation()
{
    static const Motion motion { 100, QEasingCurve(QEasingCurve::OutQuad) };
    return motion;
}

CapturePalette::Appearance CapturePalette::appearance(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
        ? Appearance::dark
        : Appearance::light;
}

} // namespace velmora
