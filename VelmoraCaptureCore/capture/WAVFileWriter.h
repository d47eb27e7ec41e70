#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

struct sf_private_tag;

namespace velmora {

/// A new RIFF/WAVE file of 16-bit signed little-endian interleaved PCM, fed 32-bit float frames
/// (values beyond full scale are clipped, never wrapped). The file is created afresh, never replacing
/// or following an existing name, and is readable by its owner only, whatever the umask.
/// updateHeader() makes the sizes in the header match what was written so far, so that a crash after
/// it leaves a file that reads up to that point. One thread at a time.
class WAVFileWriter
{
public:
    /// The file could not be created or written; the text is the system's reason.
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    /// What a file is written as besides its fixed sample type: the rate and the channel count.
    struct Settings
    {
        double sampleRate = 0.0;
        uint32_t channelCount = 0;
        friend bool operator==(const Settings &, const Settings &) = default;
    };

    /// Throws Error; nothing is left on disk when it does.
    static std::unique_ptr<WAVFileWriter> create(const QString &path, const Settings &settings);
    ~WAVFileWriter();
    WAVFileWriter(const WAVFileWriter &) = delete;
    WAVFileWriter &operator=(const WAVFileWriter &) = delete;

    const Settings &settings() const { return m_settings; }
    const QString &path() const { return m_path; }

    /// Appends frames × channels interleaved samples. Throws Error when not all of them were written.
    void write(const float *interleaved, int64_t frames);
    /// Rewrites the header for the frames written so far.
    void updateHeader();
    /// Frames appended so far.
    int64_t framesWritten() const { return m_frames; }

private:
    WAVFileWriter(QString path, Settings settings, int descriptor, sf_private_tag *file);

    QString m_path;
    Settings m_settings;
    int m_descriptor = -1;
    sf_private_tag *m_file = nullptr;
    int64_t m_frames = 0;
};

} // namespace velmora
