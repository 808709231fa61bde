/*
 * Applies one rename rule to a file name and returns the new name. The name is split into a part
 * the rule may edit and a suffix that is joined on again unchanged; the function for the rule's
 * operation edits the first part, and the joined result is trimmed. Operations that search or
 * count positions work on user-perceived characters rather than bytes, so an index in a rule
 * cannot cut an accented letter in two. Two tables tie the enums to their raw texts, in both
 * directions.
 */
#include "file_renaming/rename_rule_engine.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace file_renaming {
namespace {

// Read both by rawValue and by renameOperationFromRaw, so a new operation needs its row here to be
// written and read back.
constexpr support::EnumCase<RenameOperation> kOperations[] = {
    {RenameOperation::replaceFirst, "replaceFirst"},
    {RenameOperation::replaceLast, "replaceLast"},
    {RenameOperation::replaceAll, "replaceAll"},
    {RenameOperation::prepend, "prepend"},
    {RenameOperation::append, "append"},
    {RenameOperation::removeCharacters, "removeCharacters"},
    {RenameOperation::insertCharacters, "insertCharacters"},
    {RenameOperation::changeCase, "changeCase"},
};

constexpr support::EnumCase<RenameCaseMode> kCaseModes[] = {
    {RenameCaseMode::lowercase, "lowercase"},
    {RenameCaseMode::uppercase, "uppercase"},
    {RenameCaseMode::titleCase, "titleCase"},
};

struct EditableParts {
    std::string editable;
    std::string suffix;  // left alone by the rule
};

// For a file, "report.pdf" splits into "report" and ".pdf". A directory is edited whole, since a
// dot in its name starts no file extension.
EditableParts editableParts(std::string_view name, bool isDirectory, bool includeExtension) {
    if (isDirectory || includeExtension) return {std::string(name), {}};
    std::string extension = support::pathExtension(name);
    std::string base = support::deletingPathExtension(name);
    // Without this a name that has no extension would come back with a bare "." as its suffix.
    if (extension.empty() || base.empty()) return {std::string(name), {}};
    return {std::move(base), "." + extension};
}

// A text as user-perceived characters, with each character's composed form
// for searching. The composed forms are only compared, never returned.
class Characters {
public:
    explicit Characters(std::string_view text)
        : clusters_(support::graphemeClusters(text)) {
        // composed_ runs parallel to clusters_: an index found by comparing the one is valid for
        // slicing the other.
        composed_.reserve(clusters_.size());
        for (const auto& cluster : clusters_) composed_.push_back(support::nfc(cluster));
    }

    std::size_t count() const { return clusters_.size(); }

    // The end of an occurrence of `needle` (composed) that starts at
    // character `start` and ends on a character boundary.
    std::optional<std::size_t> matchEnd(std::size_t start, std::string_view needle) const {
        // Counts the bytes of the needle covered so far, while index counts characters. For the
        // needle "ab" on a, b, c from 0, matched goes 1, 2 and the result is 2. An empty needle
        // matches at once and returns start, so callers rule it out first.
        std::size_t matched = 0;
        std::size_t index = start;
        while (matched < needle.size() && index < composed_.size()) {
            const std::string& next = composed_[index];
            // compare clips the range at the needle's end, so a character longer than the rest of
            // the needle is a mismatch: "e" is not found inside "é".
            if (needle.compare(matched, next.size(), next) != 0) return std::nullopt;
            matched += next.size();
            ++index;
        }
        // The text ran out before the needle did.
        if (matched != needle.size()) return std::nullopt;
        return index;
    }

    // The original bytes of characters [from, to).
    std::string slice(std::size_t from, std::size_t to) const {
        std::string text;
        for (std::size_t i = from; i < to && i < clusters_.size(); ++i) text += clusters_[i];
        return text;
    }

private:
    std::vector<std::string> clusters_;
    std::vector<std::string> composed_;
};

enum class Occurrence { first, last };

std::string replaceOne(std::string_view text, const RenameRule& rule, Occurrence occurrence) {
    if (rule.findText.empty()) return std::string(text);
    const Characters characters(text);
    const std::string needle = support::nfc(rule.findText);
    const std::size_t n = characters.count();
    for (std::size_t step = 0; step < n; ++step) {
        // For the last occurrence the starts are tried from the end: in "a-b-c" with "-", n is 5,
        // start 4 fails and start 3 matches, which leaves "a-b" and "c" around the replacement.
        const std::size_t start = occurrence == Occurrence::first ? step : n - 1 - step;
        if (auto end = characters.matchEnd(start, needle))
            return characters.slice(0, start) + rule.replacementText + characters.slice(*end, n);
    }
    return std::string(text);
}

std::string replaceAll(std::string_view text, const RenameRule& rule) {
    // An empty needle would match without moving index on, and the loop below would not end.
    if (rule.findText.empty()) return std::string(text);
    const Characters characters(text);
    const std::string needle = support::nfc(rule.findText);
    std::string result;
    std::size_t index = 0;
    while (index < characters.count()) {
        if (auto end = characters.matchEnd(index, needle)) {
            result += rule.replacementText;
            // Goes on behind the match, so matches do not overlap and inserted text is not
            // searched again: "aaa" with "aa" replaced by "x" gives "xa".
            index = *end;
        } else {
            result += characters.slice(index, index + 1);
            ++index;
        }
    }
    return result;
}

std::string removeCharacters(std::string_view text, const RenameRule& rule) {
    // Also keeps a negative count away from the cast below, which would turn it into a huge one.
    if (rule.removeCount < 1) return std::string(text);
    const Characters characters(text);
    const std::size_t n = characters.count();
    // A negative start counts as 0; it has to be raised before the cast to an unsigned type.
    const std::size_t start = static_cast<std::size_t>(std::max<std::int64_t>(rule.removeStartIndex, 0));
    if (start >= n) return std::string(text);
    // Compared against what is left, so a huge count cannot overflow.
    const std::size_t count = std::min(static_cast<std::size_t>(rule.removeCount), n - start);
    // For "IMG_001" with start 3 and count 100, n is 7, count becomes 4 and "IMG" remains.
    return characters.slice(0, start) + characters.slice(start + count, n);
}

std::string insertCharacters(std::string_view text, const RenameRule& rule) {
    const Characters characters(text);
    const std::size_t n = characters.count();
    // An index out of range is moved to the nearer end: in "abc", -2 inserts before the a and 10
    // after the c.
    const std::size_t index =
        rule.insertIndex <= 0 ? 0 : std::min(static_cast<std::size_t>(rule.insertIndex), n);
    return characters.slice(0, index) + rule.insertText + characters.slice(index, n);
}

std::string changeCase(std::string_view text, RenameCaseMode mode) {
    switch (mode) {
    case RenameCaseMode::lowercase: return support::lowercased(text);
    case RenameCaseMode::uppercase: return support::uppercased(text);
    case RenameCaseMode::titleCase: return support::titleCased(text);
    }
    return std::string(text);
}

std::string applyRule(const RenameRule& rule, std::string_view text) {
    switch (rule.operation) {
    case RenameOperation::replaceFirst: return replaceOne(text, rule, Occurrence::first);
    case RenameOperation::replaceLast: return replaceOne(text, rule, Occurrence::last);
    case RenameOperation::replaceAll: return replaceAll(text, rule);
    case RenameOperation::prepend: return rule.affixText + std::string(text);
    // The text here is the editable part, so an affix "_v2" lands before a suffix kept aside:
    // "report_v2.pdf".
    case RenameOperation::append: return std::string(text) + rule.affixText;
    case RenameOperation::removeCharacters: return removeCharacters(text, rule);
    case RenameOperation::insertCharacters: return insertCharacters(text, rule);
    case RenameOperation::changeCase: return changeCase(text, rule.caseMode);
    }
    return std::string(text);
}

}  // namespace

std::string_view rawValue(RenameOperation operation) { return support::rawValue(operation, kOperations); }
std::string_view rawValue(RenameCaseMode mode) { return support::rawValue(mode, kCaseModes); }

std::optional<RenameOperation> renameOperationFromRaw(std::string_view raw) {
    return support::enumFromRaw(raw, kOperations);
}

std::optional<RenameCaseMode> renameCaseModeFromRaw(std::string_view raw) {
    return support::enumFromRaw(raw, kCaseModes);
}

std::string RenameRuleEngine::name(std::string_view name, bool isDirectory, const RenameRule& rule) {
    const EditableParts parts = editableParts(name, isDirectory, rule.includeFileExtension);
    // Trimmed after joining, so white space goes from the ends of the whole name, while a space
    // just before the suffix stays: "report " and ".pdf" give "report .pdf". The result may be
    // empty; the validator refuses such a name.
    return support::trimWhiteSpace(applyRule(rule, parts.editable) + parts.suffix);
}

}  // namespace file_renaming
