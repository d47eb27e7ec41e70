#pragma once

#include "VelmoraCaptureCore/service/AccountReading.h"

#include "tests/account/AccountTestSupport.h"

#include <QList>

namespace velmora::test {

/// An account reader whose profile answers the test gives, one per request, in any order.
class FakeAccountReader : public AccountReading
{
public:
    bool isSignedIn() const override { return signedIn; }

    QCoro::Task<API::UserProfile> profile() override
    {
        Deferred<API::UserProfile> answer;
        requests.append(answer);
        return answer.wait();
    }

    bool signedIn = true;
    QList<Deferred<API::UserProfile>> requests;
};

} // namespace velmora::test
