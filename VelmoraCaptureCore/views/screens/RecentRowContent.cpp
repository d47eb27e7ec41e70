/*
 * Turns a RecentEntry into the strings, flags and link that one recent row shows, with dates and
 * lengths formatted by ScreenFormats. A row is deletable unless its local recording is still
 * capturing or mixing, and actionable if it is deletable or has a web link.
 */
#include "VelmoraCaptureCore/views/screens/RecentRowContent.h"

#include "VelmoraCaptureCore/service/ServiceLinks.h"
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"

namespace velmora {

QString RecentRowContent::displayTitle(const std::optional<QString> &title)
{
    return title && !title->isEmpty() ? *title : fallbackTitle;
}

bool RecentRowContent::isDeletableEntry(const RecentEntry &entry)
{
    const Recording *recording = entry.origin.recording();
    // An entry with no local recording counts as deletable.
    return !recording
        || !(recording->state.is(Recording::State::Case::capturing)
            || recording->state.is(Recording::State::Case::mixing));
}

RecentRowContent RecentRowContent::make(const RecentEntry &entry, const ScreenFormats &formats)
{
    RecentRowContent row;
    row.title = displayTitle(entry.title);
    row.dateText = formats.dayAndTimeText(
        entry.recordedAt ? std::optional<QDateTime>(entry.recordedAt->toQDateTime()) : std::nullopt);
    row.status = entry.status;
    row.isWarning = entry.isWarning;
    row.durationText = formats.durationText(entry.duration);
    row.detail = entry.detail;
    const std::optional<QString> serverID = entry.serverID();
    if (serverID) {
        // Only the web app's own https page is opened.
        const std::optional<QUrl> url = ServiceLinks::recordingWebURL(*serverID);
        if (url && url->scheme() == QLatin1String("https"))
            row.recordingURL = url;
    }
    row.isDeletable = isDeletableEntry(entry);
    row.isActionable = row.recordingURL.has_value() || row.isDeletable;
    // With a service identifier the question mentions the recording's notes; without one it warns
    // that this computer has the only copy.
    row.confirmation = serverID ? confirmationWithNotes : confirmationOnlyCopy;
    return row;
}

} // namespace velmora
