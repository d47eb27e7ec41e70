#pragma once

#include <QString>

#include <cstddef>
#include <vector>

#include <sndfile.h>

namespace velmora {

/// The staged file a mix is written to: 16-bit PCM WAV at the mix rate, one channel, private to the user
/// (0600 whatever the umask, never through a link planted at its path). The audio library converts the
/// float mix to 16-bit samples, saturating at full scale; its small writes are gathered here into large
/// ones, and the data is handed to the disk as it goes, so that committing an hour's mix does not wait
/// for all of it at once. Throws AudioFileError.
class MixOutputFile
{
public:
    MixOutputFile(QString path, int sampleRate, int channels);
    ~MixOutputFile();
    MixOutputFile(const MixOutputFile &) = delete;
    MixOutputFile &operator=(const MixOutputFile &) = delete;

    void write(const float *samples, size_t frames);
    /// Completes the header and closes the file.
    void close();

private:
    static sf_count_t length(void *self);
    static sf_count_t seek(sf_count_t offset, int whence, void *self);
    static sf_count_t read(void *data, sf_count_t count, void *self);
    static sf_count_t write(const void *data, sf_count_t count, void *self);
    static sf_count_t tell(void *self);

    bool flush();
    bool writeAt(const char *data, size_t count, sf_count_t offset);
    QString failure() const;

    QString m_path;
    int m_fd = -1;
    SNDFILE *m_file = nullptr;
    std::vector<char> m_buffer;
    size_t m_buffered = 0;
    /// File offset of the buffer's first byte; the library's position is this plus m_buffered.
    sf_count_t m_bufferStart = 0;
    sf_count_t m_length = 0;
    /// Everything before this offset has been handed to the disk.
    sf_count_t m_writebackStart = 0;
    int m_errno = 0;
};

} // namespace velmora
