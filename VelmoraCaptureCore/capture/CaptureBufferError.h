#pragma once

#include <QString>

#include <exception>

namespace velmora {

/// A capture that cannot begin because of the audio the device delivers.
class CaptureBufferError : public std::exception
{
public:
    enum class Case {
        /// The device's rate or channel count cannot be written to a 16-bit WAV file.
        unsupportedFormat,
    };

    explicit CaptureBufferError(Case errorCase = Case::unsupportedFormat)
        : m_case(errorCase)
    {
    }

    Case errorCase() const { return m_case; }
    QString message() const;
    const char *what() const noexcept override;

    friend bool operator==(const CaptureBufferError &a, const CaptureBufferError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace velmora
