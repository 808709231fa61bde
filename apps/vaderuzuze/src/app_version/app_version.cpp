/*
 * Gathers a version, a build number and a file time and joins them into one label.
 * AppVersionInfo::current() collects the facts, label() composes the text, and formatted() renders
 * the date through ICU in the zone it is given. Nothing is cached, so each new call reads the
 * executable's time and the host's zone again. Absent facts become "0" or "unknown" in the text
 * instead of an error.
 */
#include "app_version/app_version.hpp"

#include <sys/stat.h>

#include <memory>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace vaderuzuze {
namespace {

std::string textOr0(const app_updater::InfoDictionary& info, const char* key) {
    const std::string* text = app_updater::infoText(info, key);
    return text ? *text : "0";
}

// Uses stat and not lstat, so a symbolic link is followed: for /proc/self/exe the time is that of
// the program file, not of the link.
std::optional<support::Date> modificationDate(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Joins both parts into fractional seconds: 100 s and 500000000 ns give 100.5.
    return support::Date::fromUnixTime(static_cast<double>(status.st_mtim.tv_sec) +
                                       static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

// Made anew for each label: a changed zone counts at once.
std::string formatted(const support::Date& date, const std::string& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd HH:mm:ss"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return "unknown";
    // The format takes ownership of the zone, so it must not be deleted here. For an identifier
    // ICU does not know, createTimeZone still returns a zone object, not null.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    icu::UnicodeString text;
    // ICU counts dates in milliseconds, unixTime() in seconds: 1.5 becomes 1500.
    format.format(date.unixTime() * 1000.0, text);
    std::string utf8;
    return text.toUTF8String(utf8);
}

}  // namespace

AppVersionInfo AppVersionInfo::current(const app_updater::InfoDictionary& info,
                                       const std::optional<std::string>& executable) {
    return AppVersionInfo{textOr0(info, "CFBundleShortVersionString"), textOr0(info, "CFBundleVersion"),
                          executable ? modificationDate(*executable) : std::nullopt};
}

std::string AppVersionInfo::displayLabel() const {
    return AppVersionDisplay::label(*this, AppVersionDisplay::currentTimeZone());
}

namespace AppVersionDisplay {

std::string label(const AppVersionInfo& info, const std::string& timeZone) {
    return "v" + info.shortVersion + " (" + info.buildVersion + ") \u2022 build " +
           (info.buildDate ? formatted(*info.buildDate, timeZone) : "unknown");
}

std::string currentTimeZone() {
    // Asks the host and not ICU's stored default zone, which would miss a change made while the
    // program runs. The caller owns the returned object, hence the unique_ptr.
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    std::string utf8;
    return id.toUTF8String(utf8);
}

std::string current(const app_updater::InfoDictionary& info) {
    return AppVersionInfo::current(info, std::string(kRunningExecutable)).displayLabel();
}

}  // namespace AppVersionDisplay

}  // namespace vaderuzuze
