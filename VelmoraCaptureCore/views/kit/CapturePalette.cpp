/*
 * Holds the kit's fixed colours, each a light and dark pair chosen by Appearance, along with the
 * colour-name lookup and shared animation timings. appearance() infers dark or light from a
 * QPalette, and every colour function here takes that result. The Motion values are function-local
 * statics, built on the first call and then shared.
 */
#include "VelmoraCaptureCore/views/kit/CapturePalette.h"

namespace velmora {

QColor CapturePalette::hexColor(unsigned rgb)
{
    // Unpacks 0xRRGGBB a byte at a time: 0x00FF00 gives (0, 1, 0). Bits above the low 24 are
    // ignored and alpha is always 1.
    return QColor::fromRgbF(
        float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f, 1.0f);
}

QColor CapturePalette::srgbColor(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

namespace {

QColor byAppearance(CapturePalette::Appearance appearance, unsigned light, unsigned dark)
{
    // Only Appearance::dark picks the second value; any other appearance gets the first.
    return CapturePalette::hexColor(appearance == CapturePalette::Appearance::dark ? dark : light);
}

} // namespace

QColor CapturePalette::indigo(Appearance appearance)
{
    return byAppearance(appearance, 0x312E81, 0xA5A6F7);
}

QColor CapturePalette::accent(Appearance appearance)
{
    return byAppearance(appearance, 0x312E81, 0x9EA6FA);
}

QColor CapturePalette::green(Appearance appearance)
{
    return byAppearance(appearance, 0x046C4E, 0x11C589);
}

QColor CapturePalette::amber(Appearance appearance)
{
    return byAppearance(appearance, 0x8A5800, 0xF59E0B);
}

QColor CapturePalette::red(Appearance appearance)
{
    return byAppearance(appearance, 0xB91C1C, 0xF69494);
}

QColor CapturePalette::buttonFill(Appearance appearance)
{
    // The dark indigo that reads as text is too light under white; this one is as light as a white label
    // allows, so that the button still stands out from the dark window.
    return byAppearance(appearance, 0x312E81, 0x6A62E9);
}

QColor CapturePalette::controlOutline(Appearance appearance)
{
    return byAppearance(appearance, 0x808085, 0x8E8E93);
}

QColor CapturePalette::rowHover(Appearance appearance)
{
    // Translucent overlays, so a hovered row darkens or lightens whatever lies beneath it.
    static const QColor light = QColor::fromRgbF(0, 0, 0, 0.07f);
    static const QColor dark = QColor::fromRgbF(1, 1, 1, 0.1f);
    return appearance == Appearance::dark ? dark : light;
}

QColor CapturePalette::color(Color name, Appearance appearance)
{
    switch (name) {
    case Color::none:
        // none gives an invalid QColor.
        return {};
    case Color::indigo:
        return indigo(appearance);
    case Color::accent:
        return accent(appearance);
    case Color::green:
        return green(appearance);
    case Color::amber:
        return amber(appearance);
    case Color::red:
        return red(appearance);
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
    // Reached only for a value outside the enum.
    return "none";
}

const CapturePalette::Motion &CapturePalette::routeAnimation()
{
    // Built once on first call and returned by reference, so every caller shares the same object.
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
    // A window darker than its text means dark, so white text on black gives dark; equal lightness
    // counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
        ? Appearance::dark
        : Appearance::light;
}

} // namespace velmora
