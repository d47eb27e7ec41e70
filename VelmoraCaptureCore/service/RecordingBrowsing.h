#pragma once

#include "VelmoraCaptureCore/service/API.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace velmora {

/// The API client as the recent feed sees it.
class RecordingBrowsing
{
public:
    virtual ~RecordingBrowsing() = default;

    virtual bool isSignedIn() const = 0;
    /// The first page of the account's recordings, in the service's order.
    virtual QCoro::Task<QList<API::RecordingSummary>> recentRecordings(int pageSize) = 0;
    virtual QCoro::Task<void> deleteRecording(QString recordingID) = 0;
};

} // namespace velmora
