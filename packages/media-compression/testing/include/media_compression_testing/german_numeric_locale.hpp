#pragma once
// For its lifetime, the process's C locale is the one the environment names,
// as a Qt application sets it at start-up; the constructor throws unless
// that locale writes numbers with a decimal comma, so a test inside it can
// never pass because the locale was not German after all.
#include <string>

namespace media_compression::testing {

class GermanNumericLocale {
public:
    GermanNumericLocale();
    ~GermanNumericLocale();
    GermanNumericLocale(const GermanNumericLocale&) = delete;
    GermanNumericLocale& operator=(const GermanNumericLocale&) = delete;

private:
    std::string previous_;
};

}  // namespace media_compression::testing
