#pragma once
// The running program's version, build number and build date, and the one
// line the settings window shows of them:
// "v1.4.2 (318) • build 2025-03-07 14:05:09".
#include <optional>
#include <string>

#include "app_updater/info_dictionary.hpp"
#include "support/date.hpp"

namespace vaderuzuze {

struct AppVersionInfo {
    std::string shortVersion;
    std::string buildVersion;
    // The last change of the executable's content; none when unknown.
    std::optional<support::Date> buildDate;

    // The build's description of itself ("CFBundleShortVersionString" and
    // "CFBundleVersion"; "0" for each that is missing or no text) and the
    // modification time of the executable at `executable`. None, or a file
    // that cannot be asked, gives no date; nothing is reported.
    static AppVersionInfo current(const app_updater::InfoDictionary& info,
                                  const std::optional<std::string>& executable);

    // The label in the machine's current time zone.
    std::string displayLabel() const;

    friend bool operator==(const AppVersionInfo&, const AppVersionInfo&) = default;
};

// Where the running program's executable is found.
inline constexpr const char* kRunningExecutable = "/proc/self/exe";

namespace AppVersionDisplay {

// The label with the date in the time zone of that identifier ("UTC",
// "Europe/Berlin"): "yyyy-MM-dd HH:mm:ss" in Gregorian digits on a 24-hour
// clock, whatever the user's locale; "unknown" without a date.
std::string label(const AppVersionInfo& info, const std::string& timeZone);

// The identifier of the machine's time zone, read afresh on each call.
std::string currentTimeZone();

// The label of the running program, in the current time zone.
std::string current(const app_updater::InfoDictionary& info);

}  // namespace AppVersionDisplay

}  // namespace vaderuzuze
