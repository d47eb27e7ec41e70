#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velmora {

/// Timed asynchronous work (a mix) did not answer within its limit.
class TimeoutError : public std::exception
{
public:
    explicit TimeoutError(double seconds);

    /// The limit that was exceeded.
    double seconds() const { return m_seconds; }
    /// "Timed out after 300 seconds".
    QString message() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const TimeoutError &a, const TimeoutError &b) { return a.m_seconds == b.m_seconds; }

private:
    double m_seconds;
    std::string m_what;
};

} // namespace velmora
