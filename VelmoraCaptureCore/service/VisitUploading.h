#pragma once

#include "VelmoraCaptureCore/service/SignInScope.h"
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
    /// The sign-in current now, for the calls below.
    virtual SignInScope currentSignIn() const = 0;
    /// Delivers one recording for signIn and answers the service's identifier for it. Every request goes
    /// with signIn's tokens, and only while it is current: once it is not, the call ends with
    /// APIError::signInChanged before its next step.
    virtual QCoro::Task<QString> upload(VisitUpload upload, SignInScope signIn) = 0;
    /// Deletes a recording for signIn, as upload() sends its requests.
    virtual QCoro::Task<void> deleteRecording(QString recordingID, SignInScope signIn) = 0;
};

} // namespace velmora
