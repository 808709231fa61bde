/*
 * Builds a rename proposal from a source URL and a new name, works out where the file would land,
 * and turns a validation verdict into display text.
 */
#include "file_renaming/rename_proposal.hpp"

namespace file_renaming {

RenameProposal::RenameProposal(const support::FileURL& sourceURL, std::string proposedName,
                               bool isSelected, std::string reason,
                               std::optional<RenameFingerprint> expectedFingerprint,
                               std::optional<support::FileURL> destinationDirectory)
    : proposedName(std::move(proposedName)),
      isSelected(isSelected),
      reason(std::move(reason)),
      expectedFingerprint(std::move(expectedFingerprint)),
      destinationDirectory(destinationDirectory ? std::optional(destinationDirectory->standardized())
                                                : std::nullopt),
      sourceURL_(sourceURL.standardized()) {
    // The id is the standardized source path, so two proposals for one file share an id.
    id_ = sourceURL_.path();
    originalName_ = sourceURL_.lastPathComponent();
}

support::FileURL RenameProposal::destinationURL() const {
    // Tests assign destinationDirectory after construction, past the constructor's standardizing,
    // so the result is standardized again below.
    const support::FileURL folder =
        destinationDirectory ? *destinationDirectory : sourceURL_.deletingLastPathComponent();
    return folder.appendingPathComponent(proposedName).standardized();
}

std::string RenameValidation::label() const {
    switch (kind_) {
    case Kind::ready: return "Ready";
    case Kind::unchanged: return "Unchanged";
    case Kind::invalid:
    case Kind::conflict: return message_;
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return message_;
}

}  // namespace file_renaming
