/*
 * Formats dates, times, durations and byte counts for the secondary screens. Qt handles zone
 * conversion and the time of day; ICU supplies the locale's month-and-day pattern and its narrow
 * unit lists. The constructor builds the ICU formatters once. Any formatter that fails to build is
 * left null, and the methods then fall back to plain Qt formatting. The shared instance uses the
 * system locale and zone.
 */
#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"

#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <vector>

namespace velmora {

namespace {

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    // Qt's C locale has no BCP 47 tag that ICU knows, so it maps to POSIX English; a tag that ICU
    // rejects falls back to the root locale.
    const QByteArray tag = locale.language() == QLocale::C ? QByteArray("en-US-POSIX") : locale.bcp47Name().toLatin1();
    icu::Locale result = icu::Locale::forLanguageTag(tag.constData(), status);
    return U_SUCCESS(status) ? result : icu::Locale::getRoot();
}

QString trimmedDecimal(QString text, const QLocale &locale)
{
    // Strips trailing zeros and then a bare decimal point, but only when the text has a point:
    // "2.40" becomes "2.4", "3.00" becomes "3", and "100" stays whole.
    const QString point = locale.decimalPoint();
    if (!text.contains(point))
        return text;
    while (text.endsWith(locale.zeroDigit()))
        text.chop(locale.zeroDigit().size());
    if (text.endsWith(point))
        text.chop(point.size());
    return text;
}

} // namespace

struct ScreenFormats::Icu
{
    // QLocale has no format for a skeleton, so the day's pattern comes from the locale's own data.
    std::unique_ptr<icu::SimpleDateFormat> day;
    std::unique_ptr<icu::MeasureFormat> durations;
};

ScreenFormats::ScreenFormats(QLocale locale, QTimeZone zone)
    : m_locale(std::move(locale))
    , m_zone(zone.isValid() ? std::move(zone) : QTimeZone::utc())
    , m_icu(std::make_unique<Icu>())
{
    const icu::Locale where = icuLocale(m_locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    icu::UnicodeString pattern = u"MMM d";
    if (U_SUCCESS(status)) {
        // The skeleton asks for an abbreviated month and a day; the generator orders and
        // punctuates them for the locale, and "MMM d" is kept if it fails.
        const icu::UnicodeString best = generator->getBestPattern(u"MMMd", status);
        if (U_SUCCESS(status))
            pattern = best;
    }
    status = U_ZERO_ERROR;
    m_icu->day = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
    if (U_FAILURE(status))
        m_icu->day.reset();
    else
        // The day is worked out in the chosen zone by Qt and handed to ICU as noon UTC.
        m_icu->day->adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));

    status = U_ZERO_ERROR;
    m_icu->durations = std::make_unique<icu::MeasureFormat>(where, UMEASFMT_WIDTH_NARROW, status);
    if (U_FAILURE(status))
        m_icu->durations.reset();
}

ScreenFormats::~ScreenFormats() = default;

const ScreenFormats &ScreenFormats::shared()
{
    static const ScreenFormats formats(QLocale(), QTimeZone::systemTimeZone());
    return formats;
}

QString ScreenFormats::dayText(const QDateTime &moment) const
{
    const QDate date = moment.toTimeZone(m_zone).date();
    if (!m_icu->day)
        return m_locale.toString(date, QStringLiteral("MMM d"));
    const UDate noon = UDate(QDateTime(date, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    icu::UnicodeString text;
    m_icu->day->format(noon, text);
    return fromIcu(text);
}

QString ScreenFormats::timeText(const QDateTime &moment) const
{
    return m_locale.toString(moment.toTimeZone(m_zone).time(), QLocale::ShortFormat);
}

QString ScreenFormats::dayAndTimeText(const std::optional<QDateTime> &moment) const
{
    if (!moment || !moment->isValid())
        return dash;
    return dayText(*moment) + QLatin1Char(' ') + timeText(*moment);
}

QString ScreenFormats::dayOrDash(const std::optional<QDateTime> &moment) const
{
    if (!moment || !moment->isValid())
        return dash;
    return dayText(*moment);
}

std::optional<QString> ScreenFormats::durationText(std::optional<double> seconds) const
{
    // Anything under one second gives none, so a 0.4 s clip shows no duration.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 1)
        return std::nullopt;
    // Whole seconds; past an hour the minutes are rounded, since only two units show.
    if (*seconds >= 1e12)
        return std::nullopt;
    int64_t total = std::llround(*seconds);
    int64_t units[3] = { 0, 0, 0 };
    if (total >= 3600) {
        // Adding 30 rounds to the nearest minute: 5430 s gives 91 minutes, shown as 1 h 31 m with
        // no seconds.
        const int64_t minutes = (total + 30) / 60;
        units[0] = minutes / 60;
        units[1] = minutes % 60;
    } else {
        // Under an hour there is no hour unit: 125 s gives 2 minutes and 5 seconds.
        units[1] = total / 60;
        units[2] = total % 60;
    }
    if (!m_icu->durations) {
        // Without ICU, each non-zero unit gets a locale number and a fixed suffix, and the parts
        // are joined by spaces, as in "2m 5s".
        static const char *const suffixes[] = { "h", "m", "s" };
        QStringList parts;
        for (int i = 0; i < 3; ++i)
            if (units[i] != 0)
                parts << m_locale.toString(qlonglong(units[i])) + QLatin1String(suffixes[i]);
        return parts.join(QLatin1Char(' '));
    }
    std::vector<icu::Measure> measures;
    UErrorCode status = U_ZERO_ERROR;
    for (int i = 0; i < 3; ++i) {
        if (units[i] == 0)
            continue;
        // Each Measure adopts its unit; zero units are skipped so they never print.
        icu::MeasureUnit *unit = i == 0 ? icu::MeasureUnit::createHour(status)
            : i == 1                    ? icu::MeasureUnit::createMinute(status)
                                        : icu::MeasureUnit::createSecond(status);
        measures.emplace_back(icu::Formattable(int64_t(units[i])), unit, status);
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    m_icu->durations->formatMeasures(measures.data(), int32_t(measures.size()), text, position, status);
    // The status is shared by unit creation, construction and formatting, so an error at any step
    // gives none rather than a partial text.
    if (U_FAILURE(status) || text.isEmpty())
        return std::nullopt;
    return fromIcu(text);
}

QString ScreenFormats::byteCountText(int64_t bytes) const
{
    // Below 1000 the exact count shows; negative values are clamped to "0 bytes", and exactly one
    // uses the singular.
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte")
                          : m_locale.toString(qlonglong(std::max<int64_t>(bytes, 0))) + QStringLiteral(" bytes");
    static const char *const units[] = { "KB", "MB", "GB", "TB", "PB", "EB" };
    double value = double(bytes) / 1000;
    int unit = 0;
    // Stopping at 999.5 moves a value that would round to "1000" into the next unit: 999,600 bytes
    // is 999.6 KB, which divides on to 0.9996 and shows as "1 MB". The loop stops at EB.
    while (value >= 999.5 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    // KB shows whole numbers, MB one decimal and larger units two, before trailing zeros are
    // trimmed.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return trimmedDecimal(m_locale.toString(value, 'f', decimals), m_locale) + QLatin1Char(' ')
        + QLatin1String(units[unit]);
}

} // namespace velmora
