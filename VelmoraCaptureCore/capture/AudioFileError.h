#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velmora {

/// An audio file could not be created, read, converted, written, completed or moved into place. Carries
/// the file and the audio library's or the system's own explanation; its texts name the file by its name
/// alone, since they reach issues and diagnostics and a full path carries the user's name.
class AudioFileError : public std::exception
{
public:
    enum class Operation { create, read, convert, write, close, reopen, move };

    AudioFileError(Operation operation, QString path, QString reason);

    Operation operation() const { return m_operation; }
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }

    QString message() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Operation m_operation;
    QString m_path;
    QString m_reason;
    std::string m_what;
};

} // namespace velmora
