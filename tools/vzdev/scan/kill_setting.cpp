/*
 * Turns an environment setting into a step name and a count, and builds the counting callback that
 * raises the signal.
 */
#include "kill_setting.hpp"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace vzdev {

bool installKillSetting(const std::function<bool(std::string_view step, long long occurrence)>& install) {
    const char* setting = std::getenv("VZDEV_SCAN_KILL_AT");
    if (!setting) return true;
    const std::string_view text = setting;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view number = text.substr(colon + 1);
    long long occurrence = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), occurrence);
    // Trailing characters, overflow and counts below 1 are refused: "2x" stops at the x.
    if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || occurrence < 1) return false;
    return install(text.substr(0, colon), occurrence);
}

std::function<void()> killAtOccurrence(long long occurrence) {
    // Shared by copies of the returned function; atomic, so concurrent calls each get a distinct
    // number.
    auto seen = std::make_shared<std::atomic<long long>>(0);
    return [occurrence, seen] {
        if (++*seen == occurrence) std::raise(SIGKILL);
    };
}

}  // namespace vzdev
