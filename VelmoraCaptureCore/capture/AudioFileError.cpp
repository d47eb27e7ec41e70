/*
 * Builds the human-readable text of an audio file error from the operation's past-tense verb, the
 * file's bare name and the reason.
 */
#include "VelmoraCaptureCore/capture/AudioFileError.h"

#include <QFileInfo>

namespace velmora {

namespace {

const char *verb(AudioFileError::Operation operation)
{
    switch (operation) {
    case AudioFileError::Operation::create:
        return "created";
    case AudioFileError::Operation::read:
        return "read";
    case AudioFileError::Operation::convert:
        return "converted";
    case AudioFileError::Operation::write:
        return "written";
    case AudioFileError::Operation::close:
        return "completed";
    case AudioFileError::Operation::reopen:
        return "opened again";
    case AudioFileError::Operation::move:
        return "moved into place";
    }
    // Reached only for a value outside the enum.
    return "used";
}

} // namespace

// m_what is built in the initializer list from message(), which works only because the other three
// members are declared before it.
AudioFileError::AudioFileError(Operation operation, QString path, QString reason)
    : m_operation(operation)
    , m_path(std::move(path))
    , m_reason(std::move(reason))
    , m_what(message().toStdString())
{
}

QString AudioFileError::message() const
{
    // For example, a write of "/tmp/a/visit.wav" failing with "No space left on device" reads: The
    // audio file “visit.wav” could not be written: No space left on device.
    return QStringLiteral("The audio file “%1” could not be %2: %3.")
        .arg(QFileInfo(m_path).fileName(), QLatin1String(verb(m_operation)), m_reason);
}

} // namespace velmora
