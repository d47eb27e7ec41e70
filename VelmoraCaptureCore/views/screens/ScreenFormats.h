#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

/// The day, time, duration and size texts of the secondary screens, in one locale and time zone. The
/// formatters behind them are made once per instance; the rows share one instance (shared()).
class ScreenFormats
{
public:
    ScreenFormats(QLocale locale, QTimeZone zone);
    ~ScreenFormats();
    ScreenFormats(const ScreenFormats &) = delete;
    ScreenFormats &operator=(const ScreenFormats &) = delete;

    /// The user's locale and time zone, made on first use. GUI thread only.
    static const ScreenFormats &shared();

    const QLocale &locale() const { return m_locale; }
    const QTimeZone &zone() const { return m_zone; }

    /// The abbreviated month and the day of the month, in the locale's order, never a year ("Mar 7").
    QString dayText(const QDateTime &moment) const;
    /// The time of day in the locale's short form.
    QString timeText(const QDateTime &moment) const;
    /// The day, a space, and the time; "—" without a moment.
    QString dayAndTimeText(const std::optional<QDateTime> &moment) const;
    /// The day alone; "—" without a moment.
    QString dayOrDash(const std::optional<QDateTime> &moment) const;
    /// At most two units of hours, minutes and seconds, abbreviated, zero units left out ("1h 30m",
    /// "2m 5s"); none below one second or for a value that is not a finite number.
    std::optional<QString> durationText(std::optional<double> seconds) const;
    /// A file size in decimal units as file managers show it: "512 bytes", "48 KB", "2.4 MB", "1.25 GB".
    QString byteCountText(int64_t bytes) const;

    static inline const QString dash = QStringLiteral("—");

private:
    struct Icu;

    QLocale m_locale;
    QTimeZone m_zone;
    std::unique_ptr<Icu> m_icu;
};

} // namespace velmora
