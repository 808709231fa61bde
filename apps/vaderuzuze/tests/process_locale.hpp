#pragma once
// Runs a part of a test under another process locale (LANG, LC_ALL and the
// C library's locale), as the application would be started on a desktop set
// to that language, and restores what was there.
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace vaderuzuze::testing {

class ScopedProcessLocale {
public:
    explicit ScopedProcessLocale(const std::string& name)
        : locale_(std::setlocale(LC_ALL, nullptr)), lang_(variable("LANG")), all_(variable("LC_ALL")) {
        ::setenv("LANG", name.c_str(), 1);
        ::setenv("LC_ALL", name.c_str(), 1);
        std::setlocale(LC_ALL, name.c_str());
    }
    ~ScopedProcessLocale() {
        restore("LANG", lang_);
        restore("LC_ALL", all_);
        std::setlocale(LC_ALL, locale_.c_str());
    }
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

private:
    static std::optional<std::string> variable(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::string locale_;
    std::optional<std::string> lang_;
    std::optional<std::string> all_;
};

}  // namespace vaderuzuze::testing
