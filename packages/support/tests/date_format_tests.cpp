// Strict dates: English month names whatever the process locale, the whole
// text or nothing, only days that exist, and day texts that print back
// exactly as they were read.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdlib>
#include <string>

#include "support/date_format.hpp"

using namespace support;

namespace {

std::optional<std::string> readAndWrite(std::string_view text, std::string_view pattern) {
    const auto date = parseStrictDate(text, pattern);
    if (!date) return std::nullopt;
    return formatYYYYMMDD(*date);
}

}  // namespace

TEST(DateFormat, StrictReadingNeedsTheWholeTextAndARealDay) {
    struct Case {
        const char* text;
        const char* pattern;
        std::optional<std::string> date;
    };
    const Case cases[] = {
        {"March 5, 2024", "MMMM d, yyyy", "2024-03-05"},
        {"Mar 5, 2024", "MMM d, yyyy", "2024-03-05"},
        {"5.3.2024", "d.M.yyyy", "2024-03-05"},
        {"05.03.2024", "d.M.yyyy", "2024-03-05"},
        {"2024-03-05", "yyyy-MM-dd", "2024-03-05"},
        {"5 Oct 2024", "d MMM yyyy", "2024-10-05"},
        {"29.02.2024", "d.M.yyyy", "2024-02-29"},
        {"29.02.2023", "d.M.yyyy", std::nullopt},
        {"31.02.2024", "d.M.yyyy", std::nullopt},
        {"31.04.2024", "d.M.yyyy", std::nullopt},
        {"13.13.2024", "d.M.yyyy", std::nullopt},
        {"00.03.2024", "d.M.yyyy", std::nullopt},
        // German month names are not English ones, under any process locale.
        {"5 Okt 2024", "d MMM yyyy", std::nullopt},
        {"5. März 2024", "d. MMMM yyyy", std::nullopt},
        // ICU would stop at the end of the pattern; the rest must not be there.
        {"March 5, 2024 extra", "MMMM d, yyyy", std::nullopt},
        {"2024-03-05 ", "yyyy-MM-dd", std::nullopt},
        {"2024-03-05T10", "yyyy-MM-dd", std::nullopt},
        {"", "yyyy-MM-dd", std::nullopt},
        {"März", "MMMM", std::nullopt},
        // The Gregorian rules reach back before 1582: the days the calendar
        // reform skipped exist, and 1500 was no leap year.
        {"1582-10-10", "yyyy-MM-dd", "1582-10-10"},
        {"1500-02-29", "yyyy-MM-dd", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readAndWrite(c.text, c.pattern), c.date) << c.text << " as " << c.pattern;
    }
}

TEST(DateFormat, MomentsCountFromTheReferenceDateInGMT) {
    struct Case {
        const char* text;
        const char* pattern;
        double seconds;
    };
    const Case cases[] = {
        {"2001-01-01 00:00:00.000", "yyyy-MM-dd HH:mm:ss.SSS", 0.0},
        {"2001-01-01 00:00:01.500", "yyyy-MM-dd HH:mm:ss.SSS", 1.5},
        {"1970-01-01 00:00:00.000", "yyyy-MM-dd HH:mm:ss.SSS", -978307200.0},
        {"2024-03-05", "yyyy-MM-dd", 731289600.0},
        {"2024-03-05 23:59:59", "yyyy-MM-dd HH:mm:ss", 731289600.0 + 86399.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseStrictDateSeconds(c.text, c.pattern), c.seconds) << c.text;
    }
    EXPECT_EQ(parseStrictDateSeconds("2024-03-05 24:00:00", "yyyy-MM-dd HH:mm:ss"), std::nullopt);
    EXPECT_EQ(parseStrictDate("2024-03-05 23:59:59", "yyyy-MM-dd HH:mm:ss"), (CivilDate{2024, 3, 5}));
}

TEST(DateFormat, DayTextsMustPrintBackExactly) {
    struct Case {
        const char* text;
        std::optional<CivilDate> date;
    };
    const Case cases[] = {
        {"2024-02-29", CivilDate{2024, 2, 29}},
        {"0001-01-01", CivilDate{1, 1, 1}},
        {"2000-02-29", CivilDate{2000, 2, 29}},
        {"1900-02-29", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"2024-2-3", std::nullopt},
        {"24-01-01", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2024-03-05 ", std::nullopt},
        {"2024/03/05", std::nullopt},
        {"+024-03-05", std::nullopt},
        {"2024-0x-05", std::nullopt},
        {"\uFF12\uFF10\uFF12\uFF14-03-05", std::nullopt},  // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(civilDateFromDaysText(c.text), c.date);
        if (c.date) {
            EXPECT_EQ(formatYYYYMMDD(*c.date), c.text);
        }
    }
    EXPECT_EQ(formatYYYYMMDD(CivilDate{12345, 12, 31}), "12345-12-31");
}

TEST(DateFormat, CivilDaysAgreeWithICUsCalendar) {
    // Month ends and leap days around the century rules, judged by our own
    // arithmetic and by ICU's strict reading of the same text.
    for (const int year : {1600, 1700, 1900, 1999, 2000, 2023, 2024, 2100, 2400}) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 27; day <= 32; ++day) {
                const CivilDate date{year, month, day};
                const std::string text = formatYYYYMMDD(date);
                const auto read = parseStrictDate(text, "yyyy-MM-dd");
                EXPECT_EQ(read.has_value(), isValidCivilDate(date)) << text;
                if (read) {
                    EXPECT_EQ(*read, date) << text;
                }
                EXPECT_EQ(civilDateFromDaysText(text), read) << text;
            }
        }
    }
}

// The day of a moment follows the machine's zone as TZ names it now: the
// same instant is already the next day east of UTC and still the previous
// one west of it.
TEST(DateFormat, TheDayOfAMomentFollowsTheMachinesCurrentZone) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    // 2024-03-05 12:30:00 UTC and 2024-03-05 03:00:00 UTC.
    const auto noon = parseStrictDateSeconds("2024-03-05 12:30", "yyyy-MM-dd HH:mm");
    const auto early = parseStrictDateSeconds("2024-03-05 03:00", "yyyy-MM-dd HH:mm");
    ASSERT_TRUE(noon && early);
    struct Case {
        const char* zone;
        double moment;
        const char* day;
    };
    for (const Case& c : {Case{"UTC", *noon, "2024-03-05"}, Case{"Pacific/Kiritimati", *noon, "2024-03-06"},
                          Case{"America/Los_Angeles", *early, "2024-03-04"}, Case{"Europe/Berlin", *early, "2024-03-05"},
                          Case{"Pacific/Kiritimati", *early, "2024-03-05"}}) {
        ::setenv("TZ", c.zone, 1);
        EXPECT_EQ(dayInHostTimeZone(c.moment), c.day) << c.zone;
    }
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
}

// The history's dates: German words whatever the process's language, the
// user's time zone and the user's calendar. Each case sets the ICU default
// locale that the process would get from its LANG.
TEST(DateFormat, GermanDatesSpeakGermanInTheUsersZoneAndCalendar) {
    const char* previousZone = std::getenv("TZ");
    const std::string savedZone = previousZone ? previousZone : "";
    const char* previousLang = std::getenv("LANG");
    const std::string savedLang = previousLang ? previousLang : "";
    const icu::Locale savedLocale = icu::Locale::getDefault();
    const auto moment = parseStrictDateSeconds("2024-12-12 13:05", "yyyy-MM-dd HH:mm");
    ASSERT_TRUE(moment);

    struct Case {
        const char* lang;
        const char* icuLocale;
        const char* year;
    };
    ::setenv("TZ", "Europe/Berlin", 1);
    for (const Case& c : {Case{"C", "en_US_POSIX", "2024"}, Case{"de_DE.UTF-8", "de_DE", "2024"},
                          Case{"th_TH.UTF-8", "th_TH", "2567"}}) {
        ::setenv("LANG", c.lang, 1);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.icuLocale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        const std::string text = germanDate(*moment);
        EXPECT_NE(text.find("Dez."), std::string::npos) << c.lang << ": " << text;
        EXPECT_NE(text.find("14:05"), std::string::npos) << c.lang << ": " << text;
        EXPECT_NE(text.find("12."), std::string::npos) << c.lang << ": " << text;
        EXPECT_NE(text.find(c.year), std::string::npos) << c.lang << ": " << text;
        if (std::string(c.year) != "2024") {
            EXPECT_EQ(text.find("2024"), std::string::npos) << text;
        }
    }
    // Another zone, another hour: the zone is read on every call.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    ::setenv("TZ", "UTC", 1);
    EXPECT_NE(germanDate(*moment).find("13:05"), std::string::npos) << germanDate(*moment);

    status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale, status);
    if (previousZone) ::setenv("TZ", savedZone.c_str(), 1);
    else ::unsetenv("TZ");
    if (previousLang) ::setenv("LANG", savedLang.c_str(), 1);
    else ::unsetenv("LANG");
}
