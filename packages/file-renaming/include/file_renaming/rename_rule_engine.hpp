#pragma once
// Computes a new file name from a current name and one rename rule. By
// default a rule edits the name without its extension; folder names are
// always edited whole. Positions count user-perceived characters, and text
// searches treat composed and decomposed forms as equal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace file_renaming {

enum class RenameOperation {
    replaceFirst,
    replaceLast,
    replaceAll,
    prepend,
    append,
    removeCharacters,
    insertCharacters,
    changeCase,
};

enum class RenameCaseMode { lowercase, uppercase, titleCase };

inline constexpr RenameOperation kAllRenameOperations[] = {
    RenameOperation::replaceFirst,     RenameOperation::replaceLast,
    RenameOperation::replaceAll,       RenameOperation::prepend,
    RenameOperation::append,           RenameOperation::removeCharacters,
    RenameOperation::insertCharacters, RenameOperation::changeCase,
};
inline constexpr RenameCaseMode kAllRenameCaseModes[] = {
    RenameCaseMode::lowercase, RenameCaseMode::uppercase, RenameCaseMode::titleCase};

std::string_view rawValue(RenameOperation operation);
std::string_view rawValue(RenameCaseMode mode);
// Exactly the raw values (the case names), case-sensitive.
std::optional<RenameOperation> renameOperationFromRaw(std::string_view raw);
std::optional<RenameCaseMode> renameCaseModeFromRaw(std::string_view raw);

struct RenameRule {
    RenameOperation operation = RenameOperation::replaceFirst;
    bool includeFileExtension = false;
    std::string findText;
    std::string replacementText;
    std::string affixText;
    std::int64_t removeStartIndex = 0;
    std::int64_t removeCount = 1;
    std::int64_t insertIndex = 0;
    std::string insertText;
    RenameCaseMode caseMode = RenameCaseMode::lowercase;
};

struct RenameRuleEngine {
    // The new name, trimmed of white space at both ends. Never fails.
    static std::string name(std::string_view name, bool isDirectory, const RenameRule& rule);
};

}  // namespace file_renaming
