#pragma once

#include "VelmoraCaptureCore/service/KeychainStore.h"

#include "support/Services.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace velmora::test {

/// A WAV file read back whole; the first channel is analysed.
struct Sound
{
    SF_INFO info {};
    std::vector<float> samples;

    double seconds() const { return info.samplerate ? double(info.frames) / info.samplerate : 0.0; }
    /// The strongest amplitude within 3 % of frequency over [from, to) seconds (a sine of amplitude a
    /// gives about a): a source whose measured rate was corrected is mixed a little off its pitch.
    double level(double frequency, double from, double to) const
    {
        const auto a = std::max<int64_t>(0, int64_t(from * info.samplerate));
        const auto b = std::min<int64_t>(info.frames, int64_t(to * info.samplerate));
        if (b <= a)
            return 0.0;
        double strongest = 0.0;
        for (double f = frequency * 0.97; f <= frequency * 1.03; f += 0.5) {
            double re = 0, im = 0;
            for (int64_t i = a; i < b; ++i) {
                const double x = samples[size_t(i) * size_t(info.channels)];
                const double phase = 2.0 * M_PI * f * double(i) / info.samplerate;
                re += x * std::cos(phase);
                im += x * std::sin(phase);
            }
            strongest = std::max(strongest, 2.0 * std::hypot(re, im) / double(b - a));
        }
        return strongest;
    }
    /// The 0.1 s windows, from the start, in which frequency is heard.
    std::vector<double> heard(double frequency) const
    {
        std::vector<double> at;
        for (double from = 0.0; from + 0.1 <= seconds(); from += 0.1)
            if (level(frequency, from, from + 0.1) > 0.1)
                at.push_back(from);
        return at;
    }

    static std::optional<Sound> read(const QString &path)
    {
        Sound sound;
        SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &sound.info);
        if (!file)
            return std::nullopt;
        sound.samples.resize(size_t(sound.info.frames) * size_t(sound.info.channels));
        const sf_count_t read = sf_readf_float(file, sound.samples.data(), sound.info.frames);
        sf_close(file);
        if (read != sound.info.frames)
            return std::nullopt;
        return sound;
    }
};

/// The users of the application's keychain items, as any other keychain tool sees them.
inline QStringList keychainUsers()
{
    int exitCode = -1;
    const QString out = run(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMORA_SECRET_ITEMS), QStringLiteral("list"), KeychainStore::service }, &exitCode);
    EXPECT_EQ(exitCode, 0);
    QStringList users;
    for (const QJsonValue &item : QJsonDocument::fromJson(out.toUtf8()).array())
        users << item.toObject()[QStringLiteral("attributes")].toObject()[QStringLiteral("user")].toString();
    users.sort();
    return users;
}

} // namespace velmora::test
