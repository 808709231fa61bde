// The version line: the build's own version and number, the executable's
// modification time as the build date, written in a given time zone with
// the same digits whatever the user's language and clock.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <unicode/locid.h>

#include "app_version/app_version.hpp"
#include "process_locale.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

// Turns version texts and a build instant into one label and compares the whole text, with digits
// and padding, against a literal. Some tests hand fixed data and a zone straight to the label
// function; the others take the date from a real file's modification time, or the zone from TZ.
// The default ICU locale and TZ belong to the whole process, so the tests that change them first
// keep the old value and put it back at the end. Nothing else is shared between the tests.
constexpr double k20250307T130509Z = 1741352709;
constexpr double k20250102T000705Z = 1735776425;
// One hour before the instant above. Berlin is an hour ahead of UTC in winter, so 23:07:05 on 1
// January is written there as 00:07:05 on 2 January: the day has to move with the zone, not just
// the hour.
constexpr double k20250101T230705Z = 1735772825;

AppVersionInfo built(double unixTime) {
    return AppVersionInfo{"1.4.2", "318", support::Date::fromUnixTime(unixTime)};
}

TEST(AppVersionDisplay, TheLabelWritesTheDateInTheGivenZoneWithZeroPaddedFields) {
    struct Case {
        AppVersionInfo info;
        const char* zone;
        const char* label;
    };
    const Case cases[] = {
        {built(k20250307T130509Z), "Europe/Berlin", "v1.4.2 (318) \u2022 build 2025-03-07 14:05:09"},
        {built(k20250307T130509Z), "UTC", "v1.4.2 (318) \u2022 build 2025-03-07 13:05:09"},
        {built(k20250102T000705Z), "UTC", "v1.4.2 (318) \u2022 build 2025-01-02 00:07:05"},
        {built(k20250101T230705Z), "Europe/Berlin", "v1.4.2 (318) \u2022 build 2025-01-02 00:07:05"},
        // A fraction of a second is no later second.
        {built(k20250307T130509Z + 0.999), "UTC", "v1.4.2 (318) \u2022 build 2025-03-07 13:05:09"},
        {AppVersionInfo{"2.0", "7", std::nullopt}, "UTC", "v2.0 (7) \u2022 build unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(AppVersionDisplay::label(c.info, c.zone), c.label) << c.zone;
}

TEST(AppVersionDisplay, TheSameDigitsComeOutUnderEveryLanguageAndClock) {
    // Chosen to show mistakes: a 12-hour clock would write the hour as 12 instead of 00, and
    // month, day, minute and second each need their leading zero.
    const std::string expected = "v1.4.2 (318) \u2022 build 2025-01-02 00:07:05";
    testing::ScopedProcessLocale german("de_DE.UTF-8");
    const icu::Locale before = icu::Locale::getDefault();
    // German, a 12-hour clock, Arabic-Indic digits, and Thai digits on the
    // Buddhist calendar (whose year is 2568).
    for (const char* language : {"de_DE", "en_US", "ar_EG", "th_TH@calendar=buddhist;numbers=thai"}) {
        // Starts afresh in every round, because ICU calls do nothing when they are handed a status
        // that already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(language), status);
        ASSERT_TRUE(U_SUCCESS(status)) << language;
        EXPECT_EQ(AppVersionDisplay::label(built(k20250102T000705Z), "UTC"), expected) << language;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
}

TEST(AppVersionInfo, OnlyTextsCountAsVersionsAndTheExecutablesModificationTimeIsTheBuildDate) {
    support::testing::TemporaryFolder folder;
    const std::string executable = folder / "vaderuzuze";
    // The temporary stream is closed at the end of this statement, so no later write can move the
    // modification time set below.
    std::ofstream(executable) << "#";
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time, in whole seconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(k20250307T130509Z), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, executable.c_str(), times, 0), 0);

    struct Case {
        const char* what;
        app_updater::InfoDictionary info;
        std::optional<std::string> executable;
        std::string label;
    };
    // A version or build that is missing or is not a text becomes "0", each on its own: a Bool as
    // version still leaves build "9" in place. A missing path and a path without a file both give
    // "build unknown".
    const Case cases[] = {
        {"texts and a file",
         {{"CFBundleShortVersionString", std::string("1.4.2")}, {"CFBundleVersion", std::string("318")}},
         executable, "v1.4.2 (318) \u2022 build 2025-03-07 13:05:09"},
        {"no version, a number as build", {{"CFBundleVersion", 318.0}}, executable,
         "v0 (0) \u2022 build 2025-03-07 13:05:09"},
        {"a Bool as version", {{"CFBundleShortVersionString", true}, {"CFBundleVersion", std::string("9")}},
         executable, "v0 (9) \u2022 build 2025-03-07 13:05:09"},
        {"no executable", {{"CFBundleShortVersionString", std::string("1.4.2")}}, std::nullopt,
         "v1.4.2 (0) \u2022 build unknown"},
        {"an executable that is gone", {}, folder / "gone", "v0 (0) \u2022 build unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppVersionDisplay::label(AppVersionInfo::current(c.info, c.executable), "UTC"), c.label) << c.what;

    // The running program: the time of the file its link names.
    struct stat status {};
    // stat follows the link, so this is the time of the program's file and not that of the link.
    ASSERT_EQ(::stat("/proc/self/exe", &status), 0);
    const auto running = AppVersionInfo::current({}, std::string(kRunningExecutable)).buildDate;
    ASSERT_TRUE(running);
    // The cast cuts off the fraction. A date that came out as 1741352708.99999 would lose a whole
    // second; with 0.0001 added it is cut to 1741352709.
    EXPECT_EQ(static_cast<time_t>(running->unixTime() + 1e-4), status.st_mtim.tv_sec);
}

TEST(AppVersionInfo, TheDisplayLabelFollowsTheMachinesTimeZoneAsItChanges) {
    const char* old = std::getenv("TZ");
    // Copied before the first setenv, which may make the pointer from getenv invalid. An empty
    // optional records that TZ was not set at all, which differs from set but empty.
    const std::optional<std::string> before = old ? std::optional<std::string>(old) : std::nullopt;
    // One instant in three zones: 13:05:09 UTC is an hour later in Berlin and five hours earlier
    // in New York, where summer time has not begun on 7 March 2025.
    for (const auto& [zone, time] : {std::pair{"Europe/Berlin", "14:05:09"}, std::pair{"UTC", "13:05:09"},
                                     std::pair{"America/New_York", "08:05:09"}}) {
        ::setenv("TZ", zone, 1);
        EXPECT_EQ(AppVersionDisplay::currentTimeZone(), zone);
        EXPECT_EQ(built(k20250307T130509Z).displayLabel(), std::string("v1.4.2 (318) \u2022 build 2025-03-07 ") + time);
    }
    if (before) ::setenv("TZ", before->c_str(), 1);
    else ::unsetenv("TZ");
}

}  // namespace
}  // namespace vaderuzuze
