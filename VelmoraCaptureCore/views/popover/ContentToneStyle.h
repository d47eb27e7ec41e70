#pragma once

#include "VelmoraCaptureCore/views/kit/CapturePalette.h"
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

namespace velmora {

class CaptureButton;
class CaptureLabel;

/// The palette colour of a tone; none for the text-colour tones.
CapturePalette::Color paletteColor(ContentTone tone);
/// Draws label in tone: a palette colour, or a foreground tone of the text colour.
void applyTone(CaptureLabel &label, ContentTone tone);
/// Gives a link button room for its whole title: the kit measures titles in whole pixels and would
/// otherwise cut the last letters of a long one.
void fitLinkTitle(CaptureButton &link);

} // namespace velmora
