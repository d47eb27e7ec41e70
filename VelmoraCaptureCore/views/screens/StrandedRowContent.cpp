/*
 * Turns a StrandedRecording into the four strings its row displays: file name, date, size and the
 * reason it is stranded. The reason text comes from fixed strings, and the date and size come from
 * the ScreenFormats it is given.
 */
#include "VelmoraCaptureCore/views/screens/StrandedRowContent.h"

#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"

namespace velmora {

QString StrandedRowContent::explanationText(StrandedRecording::Reason reason)
{
    // Only unreadableEntry has its own text. notListed, and any Reason value the switch does not
    // return for, falls through to notListedText.
    switch (reason) {
    case StrandedRecording::Reason::unreadableEntry:
        return unreadableEntryText;
    case StrandedRecording::Reason::notListed:
        break;
    }
    return notListedText;
}

StrandedRowContent StrandedRowContent::make(const StrandedRecording &item, const ScreenFormats &formats)
{
    StrandedRowContent row;
    row.fileName = item.url.fileName();
    row.dateText = formats.dayOrDash(item.modifiedAt);
    row.explanation = explanationText(item.reason);
    row.sizeText = formats.byteCountText(item.byteCount);
    return row;
}

} // namespace velmora
