#pragma once

#include "VelmoraCaptureCore/service/API.h"

#include <QCoroTask>

namespace velmora {

/// The API client as the account status sees it.
class AccountReading
{
public:
    virtual ~AccountReading() = default;

    virtual bool isSignedIn() const = 0;
    virtual QCoro::Task<API::UserProfile> profile() = 0;
};

} // namespace velmora
