#include "support/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <string>

namespace support {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at byte offset i and advances i past it; an
// ill-formed sequence reads as a negative value and i moves past its
// maximal ill-formed subpart.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    // ICU's UTF-8 macros read unsigned bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    UChar32 c;
    U8_NEXT(bytes, i, text.size(), c);
    return c;
}

// Steps back over the code point that ends at byte offset i; a byte that
// does not end a well-formed sequence reads as a negative value.
UChar32 previousCodePoint(std::string_view text, std::size_t& i) {
    std::size_t start = i - 1;
    for (int trail = 0; start > 0 && trail < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++trail) {
        --start;
    }
    std::size_t end = start;
    const UChar32 c = nextCodePoint(text, end);
    if (c >= 0 && end == i) {
        i = start;
        return c;
    }
    --i;
    return -1;
}

template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drops) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const UChar32 c = nextCodePoint(text, next);
        if (c < 0 || !drops(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t previous = end;
        const UChar32 c = previousCodePoint(text, previous);
        if (c < 0 || !drops(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(text.substr(begin, end - begin));
}

icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// ICU's UTF-8 case mapping copies ill-formed bytes through unchanged, so a
// file name that is not UTF-8 keeps its bytes.
template <typename Mapping>
std::string mapped(std::string_view text, Mapping mapping) {
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    mapping(piece(text), sink, status);
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

std::string normalized(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) return std::string(text);
    if (normalizer->isNormalizedUTF8(piece(text), status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    normalizer->normalizeUTF8(0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

// One character break iterator per thread; making one costs more than the
// short texts it usually walks.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// The thread's character break iterator set on the text (its byte offsets
// are the iterator's positions), for the time of one call of use(breaks);
// nullptr when ICU has no break data or the text is beyond its int32_t
// positions. The text must be non-empty.
template <typename Use>
void withCharacterBreaks(std::string_view text, Use use) {
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        use(nullptr);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (utext && U_SUCCESS(status)) breaks->setText(utext, status);
    use(utext && U_SUCCESS(status) ? breaks : nullptr);
    if (utext) utext_close(utext);
}

// Calls visit(begin, end) with the byte range of each grapheme cluster until
// visit returns false.
template <typename Visit>
void forEachGraphemeCluster(std::string_view text, Visit visit) {
    if (text.empty()) return;
    withCharacterBreaks(text, [&](icu::BreakIterator* breaks) {
        if (!breaks) {
            // Without break data, fall back to one cluster per code point.
            std::size_t i = 0;
            while (i < text.size()) {
                const std::size_t begin = i;
                nextCodePoint(text, i);
                if (!visit(begin, i)) return;
            }
            return;
        }
        std::size_t begin = static_cast<std::size_t>(breaks->first());
        for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
            if (!visit(begin, static_cast<std::size_t>(end))) return;
            begin = static_cast<std::size_t>(end);
        }
    });
}

bool isASCII(std::string_view text) {
    for (const char byte : text) {
        if (static_cast<unsigned char>(byte) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool isWhiteSpaceAndNewlines(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isHorizontalWhiteSpace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControlOrFormat(char32_t c) {
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isAlphanumeric(char32_t c) {
    const std::uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isNumeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string trimWhiteSpace(std::string_view text) {
    return trimmed(text, isWhiteSpaceAndNewlines);
}

std::string trimHorizontalWhiteSpace(std::string_view text) {
    return trimmed(text, isHorizontalWhiteSpace);
}

// The empty locale ID is ICU's root locale: the default mappings.
std::string lowercased(std::string_view text) {
    return mapped(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
    });
}

std::string uppercased(std::string_view text) {
    return mapped(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
    });
}

std::string caseFolded(std::string_view text) {
    return mapped(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, source, sink, nullptr, status);
    });
}

std::string titleCased(std::string_view text) {
    // A null locale ID is ICU's default locale, taken from the environment.
    return mapped(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToTitle(nullptr, 0, nullptr, source, sink, nullptr, status);
    });
}

std::string titleCased(std::string_view text, std::string_view localeID) {
    const std::string locale(localeID);
    return mapped(text, [&locale](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToTitle(locale.c_str(), 0, nullptr, source, sink, nullptr, status);
    });
}

std::string nfc(std::string_view text) {
    return normalized(&icu::Normalizer2::getNFCInstance, text);
}

std::string nfd(std::string_view text) {
    return normalized(&icu::Normalizer2::getNFDInstance, text);
}

std::string nfkc(std::string_view text) {
    return normalized(&icu::Normalizer2::getNFKCInstance, text);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || nfd(a) == nfd(b);
}

namespace {

// Byte offsets of a hit of needle in haystack that begin and end between
// grapheme clusters of haystack; isBoundary answers for one offset.
template <typename IsBoundary>
bool containsAtBoundaries(std::string_view haystack, std::string_view needle, IsBoundary isBoundary) {
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        if (isBoundary(at) && isBoundary(at + needle.size())) return true;
    }
    return false;
}

// In ASCII the only cluster of two code points is CR LF.
bool containsASCII(std::string_view haystack, std::string_view needle) {
    return containsAtBoundaries(haystack, needle, [haystack](std::size_t offset) {
        return offset == 0 || offset >= haystack.size() || haystack[offset - 1] != '\r' || haystack[offset] != '\n';
    });
}

}  // namespace

bool canonicallyContains(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (isASCII(haystack) && isASCII(needle)) return containsASCII(haystack, needle);
    // Canonically equivalent texts have the same NFD form; a hit there that
    // starts and ends between whole characters is a run of whole characters.
    const std::string decomposedHaystack = nfd(isValidUTF8(haystack) ? haystack : toValidUTF8(haystack));
    const std::string decomposedNeedle = nfd(isValidUTF8(needle) ? needle : toValidUTF8(needle));
    if (decomposedHaystack.find(decomposedNeedle) == std::string::npos) return false;
    bool found = false;
    withCharacterBreaks(decomposedHaystack, [&](icu::BreakIterator* breaks) {
        if (!breaks) return;
        found = containsAtBoundaries(decomposedHaystack, decomposedNeedle, [breaks](std::size_t offset) {
            return breaks->isBoundary(static_cast<int32_t>(offset)) != 0;
        });
    });
    return found;
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        // In ASCII the only cluster of two code points is CR LF.
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') --count;
        }
        return count;
    }
    std::size_t count = 0;
    forEachGraphemeCluster(text, [&count](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    forEachGraphemeCluster(text, [&](std::size_t begin, std::size_t end) {
        clusters.emplace_back(text.substr(begin, end - begin));
        return true;
    });
    return clusters;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    std::size_t taken = 0;
    std::size_t length = 0;
    if (count == 0) return text.substr(0, 0);
    forEachGraphemeCluster(text, [&](std::size_t, std::size_t end) {
        length = end;
        return ++taken < count;
    });
    return text.substr(0, length);
}

std::u32string codePoints(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const UChar32 c = nextCodePoint(text, i);
        result.push_back(c < 0 ? kReplacementCharacter : static_cast<char32_t>(c));
    }
    return result;
}

std::string utf8(std::u32string_view codePoints) {
    std::string result;
    result.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
        uint8_t buffer[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        result.append(reinterpret_cast<const char*>(buffer), length);
    }
    return result;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (nextCodePoint(bytes, i) < 0) return false;
    }
    return true;
}

std::string toValidUTF8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t begin = i;
        if (nextCodePoint(bytes, i) < 0) {
            result += "\xEF\xBF\xBD";
        } else {
            result.append(bytes.substr(begin, i - begin));
        }
    }
    return result;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t begin = i;
        const UChar32 c = nextCodePoint(text, i);
        if (c >= 0 && isNewline(static_cast<char32_t>(c))) {
            lines.emplace_back(text.substr(lineStart, begin - lineStart));
            lineStart = i;
        }
    }
    lines.emplace_back(text.substr(lineStart));
    return lines;
}

}  // namespace support
