#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

/// The room left for recordings, and what a visit start makes of it.
class FreeSpace
{
public:
    /// Below this many free bytes a visit does not start: the reserve plus 15 minutes of recording.
    static constexpr uint64_t refusalThreshold = 607'744'000;
    /// Below this many (and not refused) the start warns: the reserve plus 60 minutes.
    static constexpr uint64_t warningThreshold = 1'644'544'000;
    /// Kept free for the system before minutes of recording are counted.
    static constexpr uint64_t reserve = 262'144'000;
    /// Both sources of a visit and its mix, per minute.
    static constexpr uint64_t bytesPerMinute = 23'040'000;

    /// Free bytes available to this user on the file system holding path, or none when it cannot be learnt.
    using Query = std::function<std::optional<uint64_t>(const QString &path)>;

    /// The free bytes on the volume of folder, asked of folder itself or, when it does not exist yet, of the
    /// nearest folder above it that does; none when that cannot be learnt. Blocks on the file system; any
    /// thread.
    static std::optional<uint64_t> available(const QString &folder);
    static std::optional<uint64_t> available(const QString &folder, const Query &query);
    /// statvfs of path: blocks available to unprivileged users times the fragment size.
    static std::optional<uint64_t> statvfsAvailable(const QString &path);

    /// What a start does with a figure.
    struct Verdict
    {
        enum class Case {
            unchecked, ///< no figure: the start goes on
            refused, ///< not enough room
            low, ///< the start goes on with a warning of minutesLeft
            enough,
        };
        Case kind = Case::unchecked;
        uint64_t minutesLeft = 0;
        friend bool operator==(const Verdict &, const Verdict &) = default;
    };
    static Verdict judge(std::optional<uint64_t> bytes);

    /// The capture fault for a refused start.
    static QString notEnoughSpaceText(uint64_t bytes);
    /// The degraded issue's message for a low-space start.
    static QString lowSpaceText(uint64_t minutesLeft);
    /// bytes in decimal units, as a file manager shows a file's size.
    static QString formatBytes(uint64_t bytes);
};

} // namespace velmora
