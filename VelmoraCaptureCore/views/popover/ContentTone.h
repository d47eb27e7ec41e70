#pragma once

namespace velmora {

/// The colour a text, symbol or meter of the popover's content takes: a foreground tone of the text
/// colour or one of the palette's named colours. Names match the kit's, so a widget's `tone` property
/// reads the same whichever it was drawn with.
enum class ContentTone { primary, secondary, tertiary, accent, indigo, green, amber, red };

const char *contentToneName(ContentTone tone);

} // namespace velmora
