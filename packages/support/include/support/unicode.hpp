#pragma once
// Unicode text services for every engine: trimming, case mapping,
// normalisation, grapheme clusters and line splitting. Texts are UTF-8 in
// std::string; file names on Linux may hold bytes that are not UTF-8, so
// every function here keeps bytes it does not have to change (trimming and
// line splitting return slices of the input; case mapping copies ill-formed
// bytes through). Where a function must decode, ill-formed bytes read as
// U+FFFD; such a text is for display only and never a path.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The White_Space property: the space separators, U+0009-U+000D, U+0085,
// U+2028 and U+2029 ("whitespace and newlines").
bool isWhiteSpaceAndNewlines(char32_t c);
// The space separators (Zs) and the tab: blanks within one line.
bool isHorizontalWhiteSpace(char32_t c);
// U+000A-U+000D, U+0085, U+2028, U+2029: each one ends a line on its own.
bool isNewline(char32_t c);
// General categories Cc and Cf: controls, and format characters such as
// zero-width joiners and bidirectional marks.
bool isControlOrFormat(char32_t c);
// Letters, marks and numbers (general categories L*, M*, N*).
bool isAlphanumeric(char32_t c);
// The Numeric_Type property is set (decimal, digit or numeric): ASCII and
// full-width digits, superscripts, fractions, Roman numerals and the like.
bool isNumeric(char32_t c);

// Both ends stripped of White_Space code points; the rest is untouched.
std::string trimWhiteSpace(std::string_view text);
// Both ends stripped of space separators and tabs only.
std::string trimHorizontalWhiteSpace(std::string_view text);

// Full case mappings that do not depend on the user's locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
std::string caseFolded(std::string_view text);
// First letter of every word upper case, the rest lower case, by the word
// rules of a locale. Without a locale, the process's own (from LANG/LC_*).
std::string titleCased(std::string_view text);
std::string titleCased(std::string_view text, std::string_view localeID);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Compatibility composition (form KC): ligatures, full-width and other
// compatibility forms become their plain letters.
std::string nfkc(std::string_view text);
// Equal as Unicode text: canonically equivalent sequences (a precomposed
// letter and its decomposed form) compare equal.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whether needle occurs in haystack as a run of whole user-perceived
// characters, canonically equivalent sequences counting as equal: "Cafe"
// plus a combining acute accent contains the precomposed "é", but "e" is not
// found inside "é", nor "\r" inside a CR LF pair. Case and accents count;
// blanks are not folded. Every text contains the empty text. Both texts are
// expected to be UTF-8; ill-formed bytes read as U+FFFD.
bool canonicallyContains(std::string_view haystack, std::string_view needle);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The clusters in order, as slices of the input; joined they give the input.
std::vector<std::string> graphemeClusters(std::string_view text);
// The first `count` clusters as a slice of the input (all of it when it has
// fewer). Its cost grows with the slice, not with the rest of the text.
std::string_view graphemePrefix(std::string_view text, std::size_t count);

std::u32string codePoints(std::string_view text);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string utf8(std::u32string_view codePoints);
bool isValidUTF8(std::string_view bytes);
// Each ill-formed sequence replaced by U+FFFD. For display only.
std::string toValidUTF8(std::string_view bytes);

// Splits at every newline code point (see isNewline). A CR LF pair is two
// separators, so an empty line stands between them; an empty text gives one
// empty line, and a text ending in a newline gives an empty last line.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace support
