#pragma once
// How the renaming code tells that two paths differ only in letter case:
// Unicode lowercase without locale, then composed form, so that a name typed
// decomposed matches one stored composed. Names that are not UTF-8 keep
// their bytes rather than being decoded into look-alikes.
#include <string>
#include <string_view>

#include "support/unicode.hpp"

namespace file_renaming {

inline std::string caseInsensitiveKey(std::string_view path) {
    std::string lowered = support::lowercased(path);
    return support::isValidUTF8(lowered) ? support::nfc(lowered) : lowered;
}

inline bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return caseInsensitiveKey(a) == caseInsensitiveKey(b);
}

}  // namespace file_renaming
