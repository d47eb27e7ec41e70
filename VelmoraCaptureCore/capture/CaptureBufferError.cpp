/*
 * Gives the error's text both as the C string std::exception expects and as a QString decoded from
 * UTF-8.
 */
#include "VelmoraCaptureCore/capture/CaptureBufferError.h"

namespace velmora {

QString CaptureBufferError::message() const
{
    return QString::fromUtf8(what());
}

const char *CaptureBufferError::what() const noexcept
{
    switch (m_case) {
    case Case::unsupportedFormat:
        break;
    }
    return "The audio device reported a format we can't record";
}

} // namespace velmora
