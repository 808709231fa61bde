#include "file_renaming/rename_validator.hpp"

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "case_folding.hpp"
#include "support/file_manager.hpp"
#include "support/unicode.hpp"

namespace file_renaming {
namespace {

// The verdict a name earns on its own, before the batch and the disk count.
std::optional<RenameValidation> nameVerdict(std::string_view proposedName) {
    const std::string name = support::trimWhiteSpace(proposedName);
    if (name.empty()) return RenameValidation::invalid("Name is empty");
    if (name == "." || name == "..") return RenameValidation::invalid("Name is invalid");
    if (name.find('/') != std::string::npos)
        return RenameValidation::invalid(std::string(RenameValidator::pathSeparatorMessage));
    if (name.find('\0') != std::string::npos)
        return RenameValidation::invalid(std::string(RenameValidator::invalidCharacterMessage));
    return std::nullopt;
}

}  // namespace

std::map<std::string, RenameValidation> RenameValidator::validate(
    const std::vector<RenameProposal>& proposals, const FileExists& fileExists,
    int existenceCheckLimit) {
    // Targets of the selected proposals, by a key that ignores letter case:
    // on a volume that ignores case, A.pdf and a.pdf are one file.
    std::unordered_map<std::string, int> selectedTargets;
    for (const auto& proposal : proposals)
        if (proposal.isSelected) ++selectedTargets[caseInsensitiveKey(proposal.destinationURL().path())];

    const bool askFileSystem =
        existenceCheckLimit >= 0 && proposals.size() <= static_cast<std::size_t>(existenceCheckLimit);

    std::map<std::string, RenameValidation> verdicts;
    for (const auto& proposal : proposals) {
        if (verdicts.contains(proposal.id())) continue;
        const support::FileURL target = proposal.destinationURL();
        const std::string targetKey = caseInsensitiveKey(target.path());

        auto verdict = [&]() -> RenameValidation {
            if (auto own = nameVerdict(proposal.proposedName)) return *own;
            if (auto shared = selectedTargets.find(targetKey);
                shared != selectedTargets.end() && shared->second > 1)
                return RenameValidation::conflict("Duplicate target");
            if (target == proposal.sourceURL()) return RenameValidation::unchanged();
            if (!askFileSystem) return RenameValidation::ready();
            // A target that differs from the source only in case is the
            // source itself on a volume that ignores case.
            if (fileExists(target) && targetKey != caseInsensitiveKey(proposal.sourceURL().path()))
                return RenameValidation::conflict("Name already exists");
            return RenameValidation::ready();
        }();
        verdicts.emplace(proposal.id(), std::move(verdict));
    }
    return verdicts;
}

std::map<std::string, RenameValidation> RenameValidator::validate(
    const std::vector<RenameProposal>& proposals, int existenceCheckLimit) {
    return validate(
        proposals,
        [](const support::FileURL& url) { return support::existsFollowingLinks(url.path()); },
        existenceCheckLimit);
}

}  // namespace file_renaming
