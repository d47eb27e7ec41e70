#include "VelmoraCaptureCore/views/screens/ScreenFormats.h"

#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));

QDateTime at(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), berlin);
}

TEST(ScreenFormatsTest, DayAndTimeTextsNeverNameAYearOrARelativeDay)
{
    const ScreenFormats us(QLocale(QLocale::English, QLocale::UnitedStates), berlin);
    const ScreenFormats de(QLocale(QLocale::German, QLocale::Germany), berlin);
    struct Case
    {
        const char *what;
        QDateTime moment;
        const char *us;
        const char *de;
    };
    // Relative to a "today" of 14 Dec 2026: the texts do not depend on it.
    const Case cases[] = {
        { "today", at(2026, 12, 14, 9, 5), "Dec 14 9:05 AM", "14. Dez. 09:05" },
        { "yesterday", at(2026, 12, 13, 23, 59), "Dec 13 11:59 PM", "13. Dez. 23:59" },
        { "this year", at(2026, 3, 7, 13, 30), "Mar 7 1:30 PM", "7. März 13:30" },
        { "an earlier year", at(2019, 7, 1, 0, 0), "Jul 1 12:00 AM", "1. Juli 00:00" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(us.dayAndTimeText(c.moment), QString::fromUtf8(c.us));
        EXPECT_EQ(de.dayAndTimeText(c.moment), QString::fromUtf8(c.de));
    }
}

TEST(ScreenFormatsTest, TheDayIsTheDayInTheChosenZone)
{
    const ScreenFormats us(QLocale(QLocale::English, QLocale::UnitedStates), berlin);
    // 23:30 UTC on 31 Dec is already 1 Jan in Berlin.
    const QDateTime lateUTC(QDate(2025, 12, 31), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(us.dayText(lateUTC), QStringLiteral("Jan 1"));
    EXPECT_EQ(us.timeText(lateUTC), QStringLiteral("12:30 AM"));
    const ScreenFormats utc(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    EXPECT_EQ(utc.dayText(lateUTC), QStringLiteral("Dec 31"));
}

TEST(ScreenFormatsTest, AnAbsentMomentIsADash)
{
    const ScreenFormats us(QLocale(QLocale::English, QLocale::UnitedStates), berlin);
    EXPECT_EQ(us.dayAndTimeText(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(us.dayOrDash(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(us.dayAndTimeText(QDateTime()), QStringLiteral("—"));
}

TEST(ScreenFormatsTest, DurationsShowAtMostTwoUnitsAndDropZeroUnits)
{
    const ScreenFormats us(QLocale(QLocale::English, QLocale::UnitedStates), berlin);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::optional<double> seconds;
        std::optional<QString> text;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { 0.0, std::nullopt },
        { 0.5, std::nullopt },
        { -5.0, std::nullopt },
        { nan, std::nullopt },
        { infinity, std::nullopt },
        { 1.0, QStringLiteral("1s") },
        { 59.4, QStringLiteral("59s") },
        { 60.0, QStringLiteral("1m") },
        { 90.0, QStringLiteral("1m 30s") },
        { 3599.0, QStringLiteral("59m 59s") },
        { 3600.0, QStringLiteral("1h") },
        { 3601.0, QStringLiteral("1h") },
        { 3629.0, QStringLiteral("1h") },
        { 3630.0, QStringLiteral("1h 1m") },
        { 5400.0, QStringLiteral("1h 30m") },
        { 7199.0, QStringLiteral("2h") },
        { 36000.0 + 120.0, QStringLiteral("10h 2m") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : std::string("none"));
        EXPECT_EQ(us.durationText(c.seconds), c.text);
    }
    const ScreenFormats de(QLocale(QLocale::German, QLocale::Germany), berlin);
    EXPECT_EQ(de.durationText(5400.0), QStringLiteral("1 Std., 30 Min."));
}

TEST(ScreenFormatsTest, SizesUseDecimalUnits)
{
    const ScreenFormats us(QLocale(QLocale::English, QLocale::UnitedStates), berlin);
    const ScreenFormats de(QLocale(QLocale::German, QLocale::Germany), berlin);
    struct Case
    {
        int64_t bytes;
        const char *us;
        const char *de;
    };
    const Case cases[] = {
        { 0, "0 bytes", "0 bytes" },
        { 1, "1 byte", "1 byte" },
        { 999, "999 bytes", "999 bytes" },
        { 1000, "1 KB", "1 KB" },
        { 48'400, "48 KB", "48 KB" },
        { 999'600, "1 MB", "1 MB" },
        { 2'440'000, "2.4 MB", "2,4 MB" },
        { 2'000'000, "2 MB", "2 MB" },
        { 1'250'000'000, "1.25 GB", "1,25 GB" },
        { 3'100'000'000'000, "3.1 TB", "3,1 TB" },
        { std::numeric_limits<int64_t>::max(), "9.22 EB", "9,22 EB" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(us.byteCountText(c.bytes), QString::fromUtf8(c.us));
        EXPECT_EQ(de.byteCountText(c.bytes), QString::fromUtf8(c.de));
    }
}

} // namespace
} // namespace velmora
