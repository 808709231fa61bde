/*
 * Reads the system clock into a Date and renders a Date as UTC text with milliseconds.
 */
#include "support/date.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace support {

Date Date::now() {
    using namespace std::chrono;
    auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnixTime(static_cast<double>(since) / 1e9);
}

std::string Date::sqlDateTimeText() const {
    using namespace std::chrono;
    // Whole milliseconds since the Unix epoch, rounded down (also before 1970).
    auto millis = static_cast<long long>(std::floor(unixTime() * 1000.0));
    // Integer division truncates towards zero, so negative values are rounded down by hand. For -1
    // ms this gives -((1 + 86399999) / 86400000) = -1 day, and `rest` becomes 86399999, which
    // prints as 1969-12-31 23:59:59.999. `rest` is thus never negative.
    auto days = millis >= 0 ? millis / 86400000 : -((-millis + 86399999) / 86400000);
    long long rest = millis - days * 86400000;
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    int hours = static_cast<int>(rest / 3600000);
    int minutes = static_cast<int>(rest / 60000 % 60);
    int seconds = static_cast<int>(rest / 1000 % 60);
    int ms = static_cast<int>(rest % 1000);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%03d",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), hours, minutes, seconds, ms);
    return buffer;
}

}  // namespace support
