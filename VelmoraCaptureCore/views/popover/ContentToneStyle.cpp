/*
 * Applies content tones to kit widgets and sizes link buttons to their titles. Named colours map
 * to palette tints. The three foreground tones clear any tint and set a text tone instead.
 */
#include "VelmoraCaptureCore/views/popover/ContentToneStyle.h"

#include "VelmoraCaptureCore/views/kit/CaptureButton.h"
#include "VelmoraCaptureCore/views/kit/CaptureLabel.h"

#include <QFontMetricsF>

#include <cmath>

namespace velmora {

CapturePalette::Color paletteColor(ContentTone tone)
{
    switch (tone) {
    case ContentTone::accent:
        return CapturePalette::Color::accent;
    case ContentTone::indigo:
        return CapturePalette::Color::indigo;
    case ContentTone::green:
        return CapturePalette::Color::green;
    case ContentTone::amber:
        return CapturePalette::Color::amber;
    case ContentTone::red:
        return CapturePalette::Color::red;
    case ContentTone::primary:
    case ContentTone::secondary:
    case ContentTone::tertiary:
        // Foreground tones have no palette colour, so they map to none.
        break;
    }
    return CapturePalette::Color::none;
}

void applyTone(CaptureLabel &label, ContentTone tone)
{
    switch (tone) {
    case ContentTone::primary:
        label.setTint(CapturePalette::Color::none);
        label.setTone(TextStyle::Tone::primary);
        return;
    case ContentTone::secondary:
        label.setTint(CapturePalette::Color::none);
        label.setTone(TextStyle::Tone::secondary);
        return;
    case ContentTone::tertiary:
        label.setTint(CapturePalette::Color::none);
        label.setTone(TextStyle::Tone::tertiary);
        return;
    // For palette tones only the tint is set; the label's text tone is left as it was.
    default:
        label.setTint(paletteColor(tone));
        return;
    }
}

void fitLinkTitle(CaptureButton &link)
{
    const QFontMetricsF metrics(link.font());
    // The measured advance is rounded up and padded by 2 pixels, so the minimum width never falls
    // below the title's width.
    link.setMinimumWidth(int(std::ceil(metrics.horizontalAdvance(link.text()))) + 2);
}

} // namespace velmora
