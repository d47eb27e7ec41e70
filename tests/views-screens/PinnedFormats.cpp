#include <QLocale>

#include <cstdlib>
#include <ctime>

namespace {

// Every view of this area formats dates in one locale and time zone, pinned before the first text is made.
const bool pinned = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return true;
}();

} // namespace
