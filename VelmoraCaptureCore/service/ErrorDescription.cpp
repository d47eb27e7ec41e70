/*
 * Turns a captured exception into user-facing text by rethrowing it and catching the most specific
 * type first.
 */
#include "VelmoraCaptureCore/service/ErrorDescription.h"

#include "VelmoraCaptureCore/service/APIError.h"
#include "VelmoraCaptureCore/service/TransportError.h"

namespace velmora {

QString errorDescription(const std::exception_ptr &error)
{
    try {
        // A null pointer skips the rethrow and, like an exception of no known type, ends at the
        // generic sentence.
        if (error)
            std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        return apiError.message();
    } catch (const TransportError &transportError) {
        return transportError.message();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

} // namespace velmora
