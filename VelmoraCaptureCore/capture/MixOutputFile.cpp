/*
 * Writes a 16-bit WAV through the audio library's virtual I/O onto a descriptor this class opens
 * itself. The library calls the static length, seek, read, write and tell callbacks with this
 * object as its user pointer. write gathers small pieces in m_buffer, and flush sends them with
 * pwrite at m_bufferStart. A seek or read always flushes first, so the buffer only ever holds one
 * contiguous run starting at m_bufferStart. The first system error is kept in m_errno, makes every
 * later flush fail, and is preferred over the library's message whenever an AudioFileError is
 * thrown.
 */
#include "VelmoraCaptureCore/capture/MixOutputFile.h"

#include "VelmoraCaptureCore/capture/AudioFileError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Large enough that the 8 KB pieces the library writes become few system calls, most of them whole pages.
constexpr size_t bufferBytes = 256 << 10;
// Start the disk's writeback every few MB rather than leaving a whole mix to the final flush.
constexpr sf_count_t writebackBytes = 8 << 20;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

MixOutputFile::MixOutputFile(QString path, int sampleRate, int channels)
    : m_path(std::move(path))
{
    // Converts the path to the local filesystem encoding for the system calls.
    const QByteArray native = QFile::encodeName(m_path);
    ::unlink(native.constData());
    // After the unlink, O_EXCL with O_NOFOLLOW makes creation fail rather than reuse anything that
    // reappears at the path, a symbolic link included.
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw AudioFileError(AudioFileError::Operation::create, m_path, systemMessage(errno));
    // The umask can clear bits from the 0600 given to open; fchmod sets exactly 0600 regardless.
    if (::fchmod(m_fd, 0600) != 0) {
        // errno is saved before close can overwrite it.
        const int error = errno;
        ::close(m_fd);
        throw AudioFileError(AudioFileError::Operation::create, m_path, systemMessage(error));
    }
    // Sized before the library gets the callbacks, so its writes are gathered from the first one
    // on.
    m_buffer.resize(bufferBytes);

    SF_VIRTUAL_IO io { &MixOutputFile::length, &MixOutputFile::seek, &MixOutputFile::read, &MixOutputFile::write,
        &MixOutputFile::tell };
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // This object is the user data; every callback casts it back.
    m_file = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (!m_file) {
        // With a null handle, the library reports the error of the failed open.
        const QString reason = QString::fromUtf8(sf_strerror(nullptr));
        ::close(m_fd);
        throw AudioFileError(AudioFileError::Operation::create, m_path, reason);
    }
    // Samples beyond full scale saturate instead of wrapping around.
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

MixOutputFile::~MixOutputFile()
{
    // After close both are already released, so this only frees what a capture left open, without
    // throwing.
    if (m_file)
        sf_close(m_file);
    if (m_fd >= 0)
        ::close(m_fd);
}

void MixOutputFile::write(const float *samples, size_t frames)
{
    // A short count from the library throws, with the system error if one was kept, otherwise the
    // library's own.
    if (sf_writef_float(m_file, samples, sf_count_t(frames)) != sf_count_t(frames))
        throw AudioFileError(AudioFileError::Operation::write, m_path, failure());
}

void MixOutputFile::close()
{
    // sf_close completes the header through the seek and write callbacks, and its last bytes can
    // still sit in m_buffer; hence the flush after it.
    const int error = sf_close(std::exchange(m_file, nullptr));
    const bool flushed = flush();
    // Exchanged, so the destructor does not close the descriptor a second time.
    const int fd = std::exchange(m_fd, -1);
    // An error kept earlier takes precedence over one from close itself.
    if (::close(fd) != 0 && m_errno == 0)
        m_errno = errno;
    // flush only fails with m_errno set, so the message is the system error whenever one exists,
    // otherwise the library's error text.
    if (error != SF_ERR_NO_ERROR || !flushed || m_errno != 0)
        throw AudioFileError(AudioFileError::Operation::close, m_path,
            m_errno ? systemMessage(m_errno) : QString::fromUtf8(sf_error_number(error)));
}

QString MixOutputFile::failure() const
{
    return m_errno ? systemMessage(m_errno) : QString::fromUtf8(sf_strerror(m_file));
}

bool MixOutputFile::writeAt(const char *data, size_t count, sf_count_t offset)
{
    // Loops over partial writes and retries on EINTR. For example, 256 KiB where pwrite takes 100
    // KiB continues with 156 KiB at the offset plus 100 KiB.
    while (count > 0) {
        const ssize_t written = ::pwrite(m_fd, data, count, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_errno = errno;
            return false;
        }
        data += written;
        count -= size_t(written);
        offset += written;
    }
    return true;
}

bool MixOutputFile::flush()
{
    // Once a system error is kept, every flush fails without writing.
    if (m_errno != 0)
        return false;
    if (m_buffered == 0)
        return true;
    if (!writeAt(m_buffer.data(), m_buffered, m_bufferStart))
        return false;
    // The buffer is now empty and starts where the flushed bytes ended.
    m_bufferStart += sf_count_t(m_buffered);
    m_length = std::max(m_length, m_bufferStart);
    m_buffered = 0;
    // Once at least 8 MB have been flushed past the last writeback mark, writeback starts on that
    // range without waiting for it. After a seek back to the header the difference is negative, so
    // nothing is started.
    if (m_bufferStart - m_writebackStart >= writebackBytes) {
        ::sync_file_range(m_fd, m_writebackStart, m_bufferStart - m_writebackStart, SYNC_FILE_RANGE_WRITE);
        m_writebackStart = m_bufferStart;
    }
    return true;
}

sf_count_t MixOutputFile::length(void *self)
{
    auto *file = static_cast<MixOutputFile *>(self);
    // The file's length includes buffered bytes that reach past what has been flushed.
    return std::max(file->m_length, file->m_bufferStart + sf_count_t(file->m_buffered));
}

sf_count_t MixOutputFile::seek(sf_count_t offset, int whence, void *self)
{
    auto *file = static_cast<MixOutputFile *>(self);
    // Buffered bytes must land at their old offset before the position moves.
    if (!file->flush())
        return -1;
    sf_count_t base = 0;
    // SEEK_SET keeps base 0. A target before offset 0 fails without moving.
    if (whence == SEEK_CUR)
        base = file->m_bufferStart;
    else if (whence == SEEK_END)
        base = file->m_length;
    if (base + offset < 0)
        return -1;
    file->m_bufferStart = base + offset;
    return file->m_bufferStart;
}

sf_count_t MixOutputFile::read(void *data, sf_count_t count, void *self)
{
    auto *file = static_cast<MixOutputFile *>(self);
    if (!file->flush())
        return 0;
    // Reads at the library's position; a short read is returned as it is, and an error is kept and
    // answered as zero bytes.
    const ssize_t got = ::pread(file->m_fd, data, size_t(count), file->m_bufferStart);
    if (got < 0) {
        file->m_errno = errno;
        return 0;
    }
    file->m_bufferStart += got;
    return got;
}

sf_count_t MixOutputFile::write(const void *data, sf_count_t count, void *self)
{
    auto *file = static_cast<MixOutputFile *>(self);
    const auto bytes = size_t(count);
    // A piece that would overflow the buffer flushes it first. For example, 250 KiB buffered plus
    // an 8 KiB piece flushes before copying.
    if (file->m_buffered + bytes > file->m_buffer.size() && !file->flush())
        return 0;
    // At this point m_buffered is 0: either the flush above emptied it, or the piece is exactly
    // the buffer's size with nothing buffered. A piece this large is therefore written straight at
    // the current position.
    if (bytes >= file->m_buffer.size()) {
        if (!file->writeAt(static_cast<const char *>(data), bytes, file->m_bufferStart))
            return 0;
        file->m_bufferStart += count;
        file->m_length = std::max(file->m_length, file->m_bufferStart);
        return count;
    }
    std::memcpy(file->m_buffer.data() + file->m_buffered, data, bytes);
    file->m_buffered += bytes;
    return count;
}

sf_count_t MixOutputFile::tell(void *self)
{
    auto *file = static_cast<MixOutputFile *>(self);
    // The library's position is the buffer's start plus what it holds.
    return file->m_bufferStart + sf_count_t(file->m_buffered);
}

} // namespace velmora
