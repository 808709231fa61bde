/*
 * Switches the whole process to the environment's locale, checks its decimal sign and puts the
 * former locale back at the end.
 */
#include "media_compression_testing/german_numeric_locale.hpp"

#include <clocale>
#include <cstring>
#include <stdexcept>

namespace media_compression::testing {

GermanNumericLocale::GermanNumericLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied, because later setlocale calls may overwrite the returned text.
    previous_ = current ? current : "C";
    const char* chosen = std::setlocale(LC_ALL, "");
    const lconv* conventions = std::localeconv();
    if (!chosen || std::strcmp(conventions->decimal_point, ",") != 0) {
        // Restored by hand: a constructor that throws gets no destructor call.
        std::setlocale(LC_ALL, previous_.c_str());
        throw std::runtime_error("the environment's locale has no decimal comma (run with LC_ALL=de_DE.UTF-8)");
    }
}

GermanNumericLocale::~GermanNumericLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace media_compression::testing
