/*
 * Turns loose values into operation and step records, bringing each path into standardized form on
 * the way in. Everything else is stored as passed, with no check here that a state fits the
 * evidence or failure beside it. Which evidence is present matters later, since the forward pass
 * and the leftover proofs decide by testing these optional fields.
 */
#include "document_filing/filing_records.hpp"

#include <utility>

namespace document_filing {
namespace {
// An absent URL stays absent rather than becoming an empty path. recordsPreparedEvidence and
// moveNeverHappened test whether preparedURL is set at all, so a made-up value would read as
// evidence.
std::optional<support::FileURL> standardized(const std::optional<support::FileURL>& url) {
    if (!url) return std::nullopt;
    return url->standardized();
}
}  // namespace

// Parameters and members share their names: outside the parentheses stands the member, inside them
// the parameter. sourceURL is therefore standardized from the argument.
FilingOperation::FilingOperation(support::UUID id, const support::FileURL& sourceURL,
                                 std::string sourceFingerprint,
                                 std::optional<std::int64_t> expectedStepCount,
                                 FilingOperationState state, std::optional<std::string> failure)
    : id(id),
      sourceURL(sourceURL.standardized()),
      sourceFingerprint(std::move(sourceFingerprint)),
      expectedStepCount(expectedStepCount),
      state(state),
      failure(std::move(failure)) {}

// A copy's staged file and an undo's quarantined file each have their own URL, fingerprint and
// identity, so one set can be cleared without the other. destinationFolderIdentity is not a
// parameter here; prepareMove sets it on the finished record.
FilingStep::FilingStep(support::UUID id, support::UUID operationID, std::int64_t ordinal,
                       FilingStepKind kind, const support::FileURL& sourceURL,
                       const support::FileURL& destinationURL, std::string expectedFingerprint,
                       FilingStepState state, std::optional<std::string> failure,
                       const std::optional<support::FileURL>& preparedURL,
                       std::optional<std::string> preparedFingerprint,
                       std::optional<std::string> preparedFileIdentity,
                       std::optional<std::string> observedFingerprint,
                       const std::optional<support::FileURL>& undoQuarantineURL,
                       std::optional<std::string> undoQuarantineFingerprint,
                       std::optional<std::string> undoQuarantineFileIdentity,
                       std::optional<support::UUID> ownershipToken,
                       std::optional<std::string> publishedFileIdentity)
    : id(id),
      operationID(operationID),
      ordinal(ordinal),
      kind(kind),
      sourceURL(sourceURL.standardized()),
      destinationURL(destinationURL.standardized()),
      expectedFingerprint(std::move(expectedFingerprint)),
      state(state),
      failure(std::move(failure)),
      preparedURL(standardized(preparedURL)),
      preparedFingerprint(std::move(preparedFingerprint)),
      preparedFileIdentity(std::move(preparedFileIdentity)),
      observedFingerprint(std::move(observedFingerprint)),
      undoQuarantineURL(standardized(undoQuarantineURL)),
      undoQuarantineFingerprint(std::move(undoQuarantineFingerprint)),
      undoQuarantineFileIdentity(std::move(undoQuarantineFileIdentity)),
      ownershipToken(ownershipToken),
      publishedFileIdentity(std::move(publishedFileIdentity)) {}

}  // namespace document_filing
