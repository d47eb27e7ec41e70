// The reader of failed answers' bodies on outside bytes: it never throws, and the message it makes is
// valid text.

#include "VelmoraCaptureCore/service/API.h"
#include "VelmoraCaptureCore/service/APIError.h"

#include <cstdlib>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)API::errorDetail(body);
    for (int status : { 400, 422, 500 }) {
        const APIError error = APIError::serverError(status, body);
        const QString message = error.message();
        if (message.isEmpty() || !message.isValidUtf16())
            std::abort();
    }
    return 0;
}
