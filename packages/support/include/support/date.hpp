#pragma once
// Points in time as the stored records hold them: seconds since
// 2001-01-01 00:00:00 UTC as a double, so a date survives a JSON round trip
// exactly.
#include <compare>
#include <string>

namespace support {

inline constexpr double kUnixTimeOfReferenceDate = 978307200.0;

struct Date {
    double secondsSinceReferenceDate = 0;

    static Date now();
    static Date fromUnixTime(double seconds) { return {seconds - kUnixTimeOfReferenceDate}; }
    double unixTime() const { return secondsSinceReferenceDate + kUnixTimeOfReferenceDate; }
    Date addingSeconds(double seconds) const { return {secondsSinceReferenceDate + seconds}; }

    // "yyyy-MM-dd HH:mm:ss.SSS" in UTC, milliseconds rounded down: the text
    // of every DATETIME column.
    std::string sqlDateTimeText() const;

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace support
