#pragma once
// Strict reading of dates written in a fixed pattern (Unicode date-field
// syntax such as "MMMM d, yyyy"), the same on every machine: English month
// names (en_US_POSIX), the Gregorian calendar applied to every year, GMT and
// no leniency. A text that is not entirely one date in the pattern, or names
// a day that does not exist (31.02.2024), reads as nothing.
#include <optional>
#include <string>
#include <string_view>

namespace support {

// A day of the proleptic Gregorian calendar; month and day count from 1.
struct CivilDate {
    int year = 1;
    int month = 1;
    int day = 1;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

bool isValidCivilDate(const CivilDate& date);

// "yyyy-MM-dd": the year with at least four digits, month and day with two.
std::string formatYYYYMMDD(const CivilDate& date);

// The day the whole text names in the pattern.
std::optional<CivilDate> parseStrictDate(std::string_view text, std::string_view pattern);

// The moment the whole text names in the pattern (read as GMT), in seconds
// since 2001-01-01 00:00:00 UTC.
std::optional<double> parseStrictDateSeconds(std::string_view text, std::string_view pattern);

// A day text exactly of the form yyyy-MM-dd (ASCII digits, year from 0001)
// that names a real day; anything else, 2024-2-3 or 2024-02-30, is nothing.
std::optional<CivilDate> civilDateFromDaysText(std::string_view text);

// The "yyyy-MM-dd" day of a moment (seconds since 2001-01-01 00:00:00 UTC)
// on this machine's clock: in its current time zone, read afresh on every
// call (so a changed TZ counts at once); UTC when none can be found.
std::string dayInHostTimeZone(double secondsSinceReferenceDate);

// A moment (seconds since 2001-01-01 00:00:00 UTC) for German eyes: day,
// abbreviated month and year, then hours and minutes ("12. Dez. 2024,
// 14:05"), in German words whatever the machine's language, but in the
// user's own calendar (the one the default locale names: a Thai user
// reads the Buddhist year) and the machine's current time zone, read
// afresh on every call. Empty only when ICU cannot build the format.
std::string germanDate(double secondsSinceReferenceDate);

}  // namespace support
