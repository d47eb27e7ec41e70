/*
 * Gives each content tone the name read back through a widget's tone property.
 */
#include "VelmoraCaptureCore/views/popover/ContentTone.h"

namespace velmora {

const char *contentToneName(ContentTone tone)
{
    switch (tone) {
    case ContentTone::primary:
        return "primary";
    case ContentTone::secondary:
        return "secondary";
    case ContentTone::tertiary:
        return "tertiary";
    case ContentTone::accent:
        return "accent";
    case ContentTone::indigo:
        return "indigo";
    case ContentTone::green:
        return "green";
    case ContentTone::amber:
        return "amber";
    case ContentTone::red:
        return "red";
    }
    // A value outside the enum falls back to "primary", so the result is never null.
    return "primary";
}

} // namespace velmora
