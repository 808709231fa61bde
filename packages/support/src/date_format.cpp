/*
 * Converts between date text, calendar days and seconds since 2001-01-01 GMT. Pattern-based
 * parsing goes through ICU to milliseconds since 1970, from which callers get a day or seconds;
 * the fixed ten-character form is read by hand. Day counts become dates by integer arithmetic
 * alone, while the host's time zone matters only for the two functions that render a moment as
 * text.
 */
#include "support/date_format.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace support {

namespace {

constexpr double kMillisecondsPerDay = 86'400'000.0;
// 11323 days of 86400 seconds lie between 1970-01-01 and 2001-01-01. Adding this turns seconds
// since 2001 into Unix time.
constexpr double kUnixSecondsAt2001 = 978'307'200.0;

bool isLeapYear(long long year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(long long year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 to a proleptic Gregorian day (Howard Hinnant's
// civil_from_days).
CivilDate civilFromDays(long long days) {
    // Moves the origin to 0000-03-01, so that a leap day comes last in its year. Day 0 becomes
    // 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shiftedMonth 10, and so 1
    // January 1970.
    days += 719468;
    // The offset makes the division round down for negative days: -1 gives (-1 - 146096) / 146097
    // = -1, which leaves dayOfEra at 146096, the last day of the era before.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February belong to the shifted year that began in the previous March, hence the
    // extra 1.
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{static_cast<int>(year), month, day};
}

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Milliseconds since 1970 (GMT) of the date the whole text names.
std::optional<UDate> parseStrict(std::string_view text, std::string_view pattern) {
    if (text.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), posix, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Proleptic: the Gregorian rules hold before 1582 too, as for CivilDate.
    calendar->setGregorianChange(std::numeric_limits<double>::lowest(), status);
    icu::SimpleDateFormat format(utf16(pattern), posix, status);
    // ICU calls leave a failure in `status` untouched, so this check covers setGregorianChange as
    // well.
    if (U_FAILURE(status)) return std::nullopt;
    // The format owns the calendar from here on; before this, the unique_ptr frees it on an early
    // return.
    format.adoptCalendar(calendar.release());
    // After adoptCalendar: this also makes the calendar itself strict.
    format.setLenient(false);

    const icu::UnicodeString source = utf16(text);
    icu::ParsePosition position(0);
    const UDate date = format.parse(source, position);
    // ICU stops at the end of the pattern and reports success on a prefix.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) return std::nullopt;
    if (!std::isfinite(date)) return std::nullopt;
    return date;
}

// The width counts digits only, and the sign comes on top: -5 at width 4 gives "-0005". Longer
// values are not cut.
void appendPadded(std::string& out, long long value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<int>(end - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

// from_chars would accept a leading minus, so the characters are checked first. It still rejects
// empty text and values too large for int.
bool readDigits(std::string_view text, int& value) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool isValidCivilDate(const CivilDate& date) {
    // The month is tested before the day because daysInMonth uses it as a table index without a
    // check of its own.
    return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= daysInMonth(date.year, date.month);
}

std::string formatYYYYMMDD(const CivilDate& date) {
    std::string text;
    text.reserve(10);
    appendPadded(text, date.year, 4);
    text += '-';
    appendPadded(text, date.month, 2);
    text += '-';
    appendPadded(text, date.day, 2);
    return text;
}

std::optional<CivilDate> parseStrictDate(std::string_view text, std::string_view pattern) {
    const std::optional<UDate> date = parseStrict(text, pattern);
    if (!date) return std::nullopt;
    // floor picks the day, not the cast: one millisecond before 1970 is a tiny negative fraction
    // of a day, which floors to -1 and gives 1969-12-31. The cast alone would give 1970-01-01.
    return civilFromDays(static_cast<long long>(std::floor(*date / kMillisecondsPerDay)));
}

std::optional<double> parseStrictDateSeconds(std::string_view text, std::string_view pattern) {
    const std::optional<UDate> date = parseStrict(text, pattern);
    if (!date) return std::nullopt;
    // Midnight GMT on 2001-01-02 is 978393600000 ms, which gives 978393600 - 978307200 = 86400.
    return *date / 1000.0 - kUnixSecondsAt2001;
}

std::optional<CivilDate> civilDateFromDaysText(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    CivilDate date;
    if (!readDigits(text.substr(0, 4), date.year) || !readDigits(text.substr(5, 2), date.month) ||
        !readDigits(text.substr(8, 2), date.day)) {
        return std::nullopt;
    }
    // Four digits allow the year 0000, which is refused here, as are days the calendar lacks:
    // 2023-02-29 fails, 2024-02-29 passes.
    if (date.year < 1 || !isValidCivilDate(date)) return std::nullopt;
    return date;
}

// Adds the zone's offsets to the moment and reads the day off the sum as if it were GMT. With one
// hour raw and one hour daylight offset, 23:30 GMT becomes 01:30 and so the next day.
std::string dayInHostTimeZone(double secondsSinceReferenceDate) {
    const UDate moment = (secondsSinceReferenceDate + kUnixSecondsAt2001) * 1000.0;
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    int32_t rawOffset = 0;
    int32_t daylightOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    // `false` marks the moment as GMT rather than local wall time, so the repeated hour at a clock
    // change is not ambiguous.
    if (zone) zone->getOffset(moment, false, rawOffset, daylightOffset, status);
    // Without a usable zone the result is the day in GMT.
    if (!zone || U_FAILURE(status)) rawOffset = daylightOffset = 0;
    const double local = moment + rawOffset + daylightOffset;
    return formatYYYYMMDD(civilFromDays(static_cast<long long>(std::floor(local / kMillisecondsPerDay))));
}

std::string germanDate(double secondsSinceReferenceDate) {
    const UDate moment = (secondsSinceReferenceDate + kUnixSecondsAt2001) * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale german("de", "DE");
    const std::unique_ptr<icu::Calendar> userCalendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    // Only the calendar type comes from the default locale; language and region stay German. A
    // failure here is not fatal, since the calendar of the German locale then applies.
    if (U_SUCCESS(status) && userCalendar) german.setKeywordValue("calendar", userCalendar->getType(), status);
    // A skeleton, not the medium date style: German's medium style is the
    // numeric "12.12.2024", and the month is to be read as a word.
    status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMMMdjmm"), german, status));
    // An empty string tells the caller that ICU could not build the format.
    if (U_FAILURE(status) || !format) return {};
    // adoptTimeZone takes ownership, so the zone is not freed here.
    if (icu::TimeZone* zone = icu::TimeZone::detectHostTimeZone()) format->adoptTimeZone(zone);
    icu::UnicodeString text;
    format->format(moment, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace support
