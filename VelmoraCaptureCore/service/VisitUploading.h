#pragma once

#include "VelmoraCaptureCore/service/VisitUpload.h"

#include <QCoroTask>
#include <QString>

namespace velmora {

/// The API client as the delivery coordinator sees it.
class VisitUploading
{
public:
    virtual ~VisitUploading() = default;

    virtual bool isSignedIn() const = 0;
    /// Delivers one recording and answers the service's identifier for it.
    virtual QCoro::Task<QString> upload(VisitUpload upload) = 0;
    virtual QCoro::Task<void> deleteRecording(QString recordingID) = 0;
};

} // namespace velmora
