/*
 * Repeats the conditions for automatic filing against the store and the file as they are now, and
 * throws at the first one that fails. The stored item and its profile are checked first, which
 * needs no document; only then is the file looked up and read again, and the new proposal must
 * match the request as well. Returning normally is the permission to file; nothing is written
 * here.
 */
#include "coordinator/filing/automatic_recheck.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "coordinator/reading/document_reading.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingSourceRetentionMode;
using document_library::LibraryItem;
using document_library::LibraryItemState;

[[noreturn]] void refuse() { throw support::cocoaError(support::CocoaCode::fileReadNoPermission); }

void require(bool condition) {
    if (!condition) refuse();
}

// The document as a first reading would take it in now, with the profiles
// as stored now. A reading that fails leaves an item without proposal, which
// the re-check refuses; only proposal and name are looked at.
LibraryItem freshReading(const LibraryItem& current, const ObservedPDF& observed,
                         const std::vector<document_library::FilingProfile>& profiles,
                         const document_workflow::TextRecognizerFactory& recognizers) {
    // A scratch item with the current id and root but the observed URL and stamp. It starts
    // without a proposal, so whatever it holds afterwards comes from this reading.
    LibraryItem fresh(current.id, current.rootID, observed.url, observed.stamp, std::nullopt,
                      observed.url.lastPathComponent(), std::nullopt, "", LibraryItemState::review);
    try {
        proposeFromReading(fresh, readUnchangedDocument(observed, recognizers), profiles);
    } catch (...) {
        // The proposal may already have been set when the error was thrown, so it is cleared
        // explicitly.
        fresh.filingProposal.reset();
    }
    return fresh;
}

}  // namespace

bool sameDestinations(const std::vector<support::FileURL>& lhs, const std::vector<support::FileURL>& rhs) {
    // Passing both end iterators makes lists of different length unequal instead of reading past
    // the shorter one. Order counts: A, B does not equal B, A.
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                      [](const support::FileURL& a, const support::FileURL& b) {
                          return a.standardized().path() == b.standardized().path();
                      });
}

void recheckAutomaticFiling(document_library::DocumentLibraryStore& store, const LibraryItem& current,
                            const AutomaticFilingRequest& request,
                            const document_workflow::TextRecognizerFactory& recognizers) {
    // A suppression holds for one version of the file: set for an older stamp it no longer blocks,
    // and without one the check passes.
    require(!current.automaticFilingSuppressedStamp || *current.automaticFilingSuppressedStamp != current.stamp);
    // The flag is optional, and an empty one does not equal false, so an item stored without it is
    // refused just like one that was present at the start.
    require(current.presentAtObservationStart == false);
    const auto& proposal = current.filingProposal;
    // Must come before the profile search, which dereferences both the proposal and its profile
    // id.
    require(proposal && proposal->automationEligible && proposal->profileID);

    // Loaded once and used for the reading below too, so both halves of the check judge by the
    // same profiles.
    const auto profiles = store.filingProfiles();
    const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const auto& candidate) { return candidate.id == *proposal->profileID; });
    require(profile != profiles.end());
    require(profile->automationEnabled);
    require(current.rootID && std::find(profile->contextRootIDs.begin(), profile->contextRootIDs.end(),
                                        *current.rootID) != profile->contextRootIDs.end());
    std::vector<support::FileURL> approved;
    for (const auto& destination : profile->approvedDestinations) approved.push_back(destination.url);
    require(sameDestinations(approved, request.destinations));
    require(profile->compressionOptIn == request.compression);
    require(current.proposedName == request.name);
    // Compared as two booleans, so a mismatch is refused in both directions: keeping a source the
    // profile would not keep fails as well.
    require((profile->sourceRetentionMode == FilingSourceRetentionMode::retainSource) == request.retainSource);

    // Outside the catch in freshReading, so a missing file reaches the caller with its own error
    // instead of the permission error.
    const ObservedPDF observed = InboxInventory::current(current.sourceURL);
    const LibraryItem fresh = freshReading(current, observed, profiles, recognizers);
    // An unchanged stored proposal is not enough: the text read now must again lead to automatic
    // filing, with the same name and the same destinations in the same order.
    require(fresh.filingProposal && fresh.filingProposal->automationEligible);
    require(fresh.proposedName == request.name);
    require(sameDestinations(fresh.filingProposal->destinations, request.destinations));
}

}  // namespace vaderuzuze
