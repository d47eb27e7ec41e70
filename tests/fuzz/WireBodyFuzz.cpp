// Every decoder of the service's answers on outside bytes: each reads the body or throws DecodingError,
// nothing else.

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/DecodingError.h"
#include "VelmoraCaptureCore/service/FastAPIValidationBody.h"

#include <functional>

using namespace velmora;

namespace {

// Runs one decoder and swallows only API::DecodingError; any other exception escapes the worker,
// which the driver then keeps as a crash.
void decodes(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const API::DecodingError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    // meaning() is called as well, so that interpreting the decoded login answer also runs on the
    // same bytes.
    decodes([&] { (void)API::LoginResponse::decode(body).meaning(); });
    decodes([&] { API::TokenPair::decode(body); });
    decodes([&] { API::UserProfile::decode(body); });
    decodes([&] { API::SignedUrlResponse::decode(body); });
    decodes([&] { API::RecordingResponse::decode(body); });
    decodes([&] { API::RecordingListResponse::decode(body); });
    decodes([&] { API::ErrorBody::decode(body); });
    // Every decoder sees the same body, one after another, in one run.
    decodes([&] { API::FastAPIValidationBody::decode(body); });
    return 0;
}
