/*
 * Creates a new 16-bit WAV file with libsndfile on a descriptor it opens itself, and appends float
 * frames to it. create() checks the format, opens the name exclusively with owner-only rights, and
 * hands the descriptor to libsndfile. The writer owns both the sndfile handle and the descriptor.
 */
#include "VelmoraCaptureCore/capture/WAVFileWriter.h"

#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

std::string fileName(const QString &path)
{
    return QFileInfo(path).fileName().toStdString();
}

} // namespace

std::unique_ptr<WAVFileWriter> WAVFileWriter::create(const QString &path, const Settings &settings)
{
    SF_INFO info {};
    // The rate is truncated to an integer here, so 44100.7 is written as 44100; the range check
    // below covers the original double.
    info.samplerate = int(settings.sampleRate);
    info.channels = int(settings.channelCount);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_FILE;
    if (!std::isfinite(settings.sampleRate) || settings.sampleRate < 1.0 || settings.sampleRate > double(INT32_MAX)
        || settings.channelCount == 0 || settings.channelCount > uint32_t(INT32_MAX) || !sf_format_check(&info))
        throw Error("Couldn't create the audio file " + fileName(path) + ": the format cannot be written");

    // A new name only: an earlier recording or a planted link is never overwritten or followed.
    const QByteArray encoded = QFile::encodeName(path);
    const int descriptor = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw Error("Couldn't create the audio file " + fileName(path) + ": " + std::strerror(errno));
    // The umask may have taken bits from the mode above; the file must be 0600 all the same.
    if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        // errno is saved first because close and unlink may overwrite it.
        const int error = errno;
        ::close(descriptor);
        ::unlink(encoded.constData());
        throw Error("Couldn't create the audio file " + fileName(path) + ": " + std::strerror(error));
    }
    // SF_FALSE leaves the descriptor open when the handle closes, which is why the destructor
    // closes it after sf_close.
    SNDFILE *file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        // With a null handle, sf_strerror reports the error from the failed open.
        const std::string reason = sf_strerror(nullptr);
        ::close(descriptor);
        ::unlink(encoded.constData());
        throw Error("Couldn't create the audio file " + fileName(path) + ": " + reason);
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Writing the header at once leaves a valid, empty WAV file on disk before any frame arrives.
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return std::unique_ptr<WAVFileWriter>(new WAVFileWriter(path, settings, descriptor, file));
}

WAVFileWriter::WAVFileWriter(QString path, Settings settings, int descriptor, sf_private_tag *file)
    : m_path(std::move(path))
    , m_settings(settings)
    , m_descriptor(descriptor)
    , m_file(file)
{
}

WAVFileWriter::~WAVFileWriter()
{
    sf_close(m_file);
    ::close(m_descriptor);
}

void WAVFileWriter::write(const float *interleaved, int64_t frames)
{
    // Zero or negative counts write nothing and never throw.
    if (frames <= 0)
        return;
    const sf_count_t written = sf_writef_float(m_file, interleaved, frames);
    // A partial write is still counted, so framesWritten() matches what reached the file even when
    // write then throws.
    if (written > 0)
        m_frames += written;
    if (written != frames)
        throw Error(std::string("Couldn't write the audio file: ") + sf_strerror(m_file));
}

void WAVFileWriter::updateHeader()
{
    sf_command(m_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

} // namespace velmora
