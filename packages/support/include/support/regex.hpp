#pragma once
// Regular expressions in ICU syntax, for the patterns the engines keep as
// fixed texts. A pattern is compiled once, without flags (inline flags such
// as (?im) work), and is meant to live in a function-local static:
//
//     static const support::Regex pattern(R"(\bgithub,\s*inc\b)");
//
// Every call makes its own matcher, so one Regex serves any number of
// threads. A pattern that does not compile never matches, and a match that
// runs past the engine's time limit ends as no match: a search over text
// from outside must not hang the caller.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A text prepared once for any number of searches: ICU's matcher reads
// UTF-16, and converting a text of several megabytes costs more than the
// searches themselves, so callers that try many patterns on one text
// convert it here once. Refers to the caller's bytes, which must outlive it.
class RegexSubject {
public:
    explicit RegexSubject(std::string_view text);
    ~RegexSubject();
    RegexSubject(const RegexSubject&) = delete;
    RegexSubject& operator=(const RegexSubject&) = delete;

    std::string_view text() const noexcept { return text_; }

    struct Encoded;  // the matcher's form, known to the matcher alone
    const Encoded& encoded() const noexcept { return *encoded_; }

private:
    std::string_view text_;
    std::unique_ptr<const Encoded> encoded_;
};

class Regex {
public:
    // Byte offsets into the searched UTF-8 text.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    class Match {
    public:
        // Capture groups, 0 being the whole match. A group that took no part
        // in the match, or one the pattern does not have, is absent.
        std::optional<std::string> group(std::size_t index) const;
        std::optional<Range> range(std::size_t index) const;
        // The number of capture groups of the pattern, not counting group 0.
        std::size_t groupCount() const { return groups_.empty() ? 0 : groups_.size() - 1; }

    private:
        friend class Regex;
        std::vector<std::optional<Range>> groups_;
        std::vector<std::optional<std::string>> texts_;
    };

    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool isValid() const noexcept { return impl_ != nullptr; }

    // The whole text matches the pattern.
    bool matches(std::string_view text) const;
    // Some part of the text matches.
    bool contains(std::string_view text) const;
    // The first match, searching from the start.
    std::optional<Match> find(std::string_view text) const;
    // Every non-overlapping match, in order; none at all when the search
    // runs past the time limit, so a count is never cut short silently.
    std::vector<Match> findAll(std::string_view text) const;
    // Every match replaced; the replacement may name groups as $1. Bytes of
    // the text that are not UTF-8 come back as U+FFFD. An invalid pattern,
    // or a match that times out, returns the text unchanged.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

    // The same searches on a prepared text.
    bool contains(const RegexSubject& subject) const;
    std::optional<Match> find(const RegexSubject& subject) const;
    std::vector<Match> findAll(const RegexSubject& subject) const;

private:
    struct Impl;
    static Match makeMatch(std::vector<std::optional<Range>> ranges, std::vector<std::optional<std::string>> texts);
    std::unique_ptr<const Impl> impl_;
};

}  // namespace support
