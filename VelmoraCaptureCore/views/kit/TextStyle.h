#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace velmora {

/// The text styles and foreground tones of the kit, relative to the application's font and text colour,
/// so that the desktop's font size and colour scheme carry through.
class TextStyle
{
public:
    enum class Font { body, headline, callout, caption, caption2 };
    enum class Tone { primary, secondary, tertiary, quaternary };

    TextStyle() = delete;

    /// body is base; headline is body bold; callout 1 pt, caption 3 pt and caption2 4 pt smaller, but
    /// none smaller than smallestSize().
    static QFont font(Font style, const QFont &base);
    /// The desktop's smallest readable font size in points (its general size less one point when it names
    /// none), never below 8.
    static double smallestSize();
    /// The text colour of palette at the tone's alpha.
    static QColor tone(Tone tone, const QPalette &palette);
    static double toneAlpha(Tone tone);
    static const char *toneName(Tone tone);
};

} // namespace velmora
