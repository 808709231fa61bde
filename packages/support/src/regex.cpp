#include "support/regex.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace support {

// The text as ICU's matcher reads it (UTF-16), with the UTF-8 byte offset of
// every UTF-16 unit, so that matches come back as offsets into the caller's
// bytes and groups as the caller's own bytes.
struct RegexSubject::Encoded {
    icu::UnicodeString utf16;
    std::vector<std::size_t> byteOffsets;

    explicit Encoded(std::string_view text) {
        byteOffsets.reserve(text.size() + 1);
        // Written into the string's own buffer in one pass: appending one
        // code point at a time costs more than the searches themselves.
        const auto capacity = static_cast<int32_t>(text.size() + 1);
        char16_t* units = utf16.getBuffer(capacity);
        int32_t length = 0;
        // ICU's UTF-8 macros read unsigned bytes.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t begin = i;
            UChar32 c;
            U8_NEXT(bytes, i, text.size(), c);
            if (c < 0) c = 0xFFFD;
            U16_APPEND_UNSAFE(units, length, c);
            byteOffsets.push_back(begin);
            if (c > 0xFFFF) byteOffsets.push_back(begin);
        }
        utf16.releaseBuffer(length);
        byteOffsets.push_back(text.size());
    }

    std::size_t byteOffset(int32_t utf16Index) const {
        return byteOffsets[static_cast<std::size_t>(utf16Index)];
    }
};


RegexSubject::RegexSubject(std::string_view text) : text_(text), encoded_(std::make_unique<const Encoded>(text)) {}

RegexSubject::~RegexSubject() = default;

namespace {

// In ticks of ICU's match engine (ten thousand operations each). A pattern
// that backtracks without end gives up within a fraction of a second, while
// the engines' fixed patterns still search a text of several megabytes in
// full: the limit counts work done, not time passed.
constexpr int32_t kMatchTimeLimit = 2000;

}  // namespace

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;

    std::unique_ptr<icu::RegexMatcher> matcher(const RegexSubject::Encoded& subject) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> made(pattern->matcher(subject.utf16, status));
        if (U_FAILURE(status)) return nullptr;
        made->setTimeLimit(kMatchTimeLimit, status);
        if (U_FAILURE(status)) return nullptr;
        return made;
    }
};

namespace {

struct Groups {
    std::vector<std::optional<Regex::Range>> ranges;
    std::vector<std::optional<std::string>> texts;
};

Groups currentGroups(icu::RegexMatcher& matcher, const RegexSubject::Encoded& subject, std::string_view text) {
    Groups groups;
    const int32_t count = matcher.groupCount();
    for (int32_t index = 0; index <= count; ++index) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(index, status);
        const int32_t end = matcher.end(index, status);
        if (U_FAILURE(status) || start < 0 || end < start) {
            groups.ranges.emplace_back();
            groups.texts.emplace_back();
            continue;
        }
        const Regex::Range range{subject.byteOffset(start), subject.byteOffset(end)};
        groups.ranges.emplace_back(range);
        groups.texts.emplace_back(text.substr(range.begin, range.end - range.begin));
    }
    return groups;
}

}  // namespace

std::optional<std::string> Regex::Match::group(std::size_t index) const {
    if (index >= texts_.size()) return std::nullopt;
    return texts_[index];
}

std::optional<Regex::Range> Regex::Match::range(std::size_t index) const {
    if (index >= groups_.size()) return std::nullopt;
    return groups_[index];
}

Regex::Regex(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status) || !compiled) return;
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    impl_ = std::move(impl);
}

Regex::~Regex() = default;

Regex::Match Regex::makeMatch(std::vector<std::optional<Range>> ranges,
                              std::vector<std::optional<std::string>> texts) {
    Match match;
    match.groups_ = std::move(ranges);
    match.texts_ = std::move(texts);
    return match;
}

bool Regex::matches(std::string_view text) const {
    if (!impl_) return false;
    const RegexSubject::Encoded subject(text);
    const auto matcher = impl_->matcher(subject);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

bool Regex::contains(std::string_view text) const {
    return find(text).has_value();
}

std::optional<Regex::Match> Regex::find(std::string_view text) const {
    if (!impl_) return std::nullopt;
    return find(RegexSubject(text));
}

std::vector<Regex::Match> Regex::findAll(std::string_view text) const {
    if (!impl_) return {};
    return findAll(RegexSubject(text));
}

bool Regex::contains(const RegexSubject& subject) const {
    return find(subject).has_value();
}

std::optional<Regex::Match> Regex::find(const RegexSubject& subject) const {
    if (!impl_) return std::nullopt;
    const auto matcher = impl_->matcher(subject.encoded());
    if (!matcher) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    Groups groups = currentGroups(*matcher, subject.encoded(), subject.text());
    return makeMatch(std::move(groups.ranges), std::move(groups.texts));
}

std::vector<Regex::Match> Regex::findAll(const RegexSubject& subject) const {
    std::vector<Match> matches;
    if (!impl_) return matches;
    const auto matcher = impl_->matcher(subject.encoded());
    if (!matcher) return matches;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Groups groups = currentGroups(*matcher, subject.encoded(), subject.text());
        matches.push_back(makeMatch(std::move(groups.ranges), std::move(groups.texts)));
    }
    // A search cut short by the time limit found nothing reliable: a caller
    // that counts matches must not take the first few for all of them.
    if (U_FAILURE(status)) matches.clear();
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    if (!impl_) return std::string(text);
    const RegexSubject::Encoded subject(text);
    const auto matcher = impl_->matcher(subject);
    if (!matcher) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = matcher->replaceAll(
        icu::UnicodeString::fromUTF8(icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size()))),
        status);
    if (U_FAILURE(status)) return std::string(text);
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

}  // namespace support
