/*
 * Builds library items and the filing proposals inside them, converts both to and from JSON, and
 * applies the rule that holds an item for review after an undo. An item refers to its root and
 * operation by identifier but owns its proposal, fingerprint and cache key, whose own codecs are
 * called from here. Constructors standardize URLs and decoders keep them as stored. The undo rule
 * compares two stamps on the item and is not applied by construction or decoding, so callers must
 * invoke it.
 */
#include "document_library/library_item.hpp"

#include "file_renaming/coding.hpp"
#include "payload_coding.hpp"

namespace document_library {
namespace {

// Stored spellings of the item states, used for both directions. Renaming one here makes items
// saved with the old text fail to decode, because state is a required enum in fromJson.
constexpr support::EnumCase<LibraryItemState> kStates[] = {
    {LibraryItemState::waiting, "waiting"},   {LibraryItemState::review, "review"},
    {LibraryItemState::ready, "ready"},       {LibraryItemState::ignored, "ignored"},
    {LibraryItemState::completed, "completed"},
};

// A reason is optional on an item and independent of its state: nothing here forces an ignored
// item to have one, or removes it when the state changes.
constexpr support::EnumCase<LibraryIgnoreReason> kIgnoreReasons[] = {
    {LibraryIgnoreReason::user, "user"},
    {LibraryIgnoreReason::archiveInventory, "archiveInventory"},
    {LibraryIgnoreReason::observationRemoved, "observationRemoved"},
};

}  // namespace

std::string_view rawValue(LibraryItemState state) { return support::rawValue(state, kStates); }
template <>
std::optional<LibraryItemState> fromRawValue<LibraryItemState>(std::string_view raw) {
    return support::enumFromRaw(raw, kStates);
}

std::string_view rawValue(LibraryIgnoreReason reason) {
    return support::rawValue(reason, kIgnoreReasons);
}
template <>
std::optional<LibraryIgnoreReason> fromRawValue<LibraryIgnoreReason>(std::string_view raw) {
    return support::enumFromRaw(raw, kIgnoreReasons);
}

// Standardizes every destination through standardizedAll. An empty list is allowed, and fromJson
// uses that to avoid the work.
LibraryFilingProposal::LibraryFilingProposal(const std::vector<support::FileURL>& destinations,
                                             bool retainSource, bool compressionOptIn,
                                             std::optional<support::UUID> profileID,
                                             std::optional<std::string> providerLabel,
                                             std::optional<std::string> contextLabel,
                                             bool automationEligible)
    : destinations(coding::standardizedAll(destinations)),
      retainSource(retainSource),
      compressionOptIn(compressionOptIn),
      profileID(profileID),
      providerLabel(std::move(providerLabel)),
      contextLabel(std::move(contextLabel)),
      automationEligible(automationEligible) {}

// appendFilingProposalJson writes the same members in the same order as text. Adding, renaming or
// reordering a member here means changing it there too, and in fromJson.
support::Json LibraryFilingProposal::toJson() const {
    support::Json object = support::Json::object();
    object["destinations"] = coding::urlArray(destinations);
    object["retainSource"] = retainSource;
    object["compressionOptIn"] = compressionOptIn;
    if (profileID) object["profileID"] = profileID->text();
    if (providerLabel) object["providerLabel"] = *providerLabel;
    if (contextLabel) object["contextLabel"] = *contextLabel;
    object["automationEligible"] = automationEligible;
    return object;
}

// The three flags and the destinations are required; the profile identifier and the two labels may
// be missing and then stay unset.
LibraryFilingProposal LibraryFilingProposal::fromJson(const support::Json& object) {
    support::requireObject(object, "filingProposal");
    auto destinations = coding::requireURLArray(object, "destinations");
    bool retainSource = support::requireBool(object, "retainSource");
    bool compressionOptIn = support::requireBool(object, "compressionOptIn");
    auto profileID = support::optionalUUID(object, "profileID");
    auto providerLabel = support::optionalString(object, "providerLabel");
    auto contextLabel = support::optionalString(object, "contextLabel");
    bool automationEligible = support::requireBool(object, "automationEligible");
    // Passes an empty list so that the constructor has nothing to standardize.
    LibraryFilingProposal proposal({}, retainSource, compressionOptIn, profileID,
                                   std::move(providerLabel), std::move(contextLabel),
                                   automationEligible);
    // The decoded URLs go in untouched. This line is what gives the proposal its destinations;
    // without it, each decoded proposal would have none.
    proposal.destinations = std::move(destinations);
    return proposal;
}

// sourceURL and an existing destinationDirectory are standardized, and the other arguments are
// stored as given. State, ignore reason and operation are not checked against each other.
LibraryItem::LibraryItem(support::UUID id, std::optional<support::UUID> rootID,
                         const support::FileURL& sourceURL, std::string stamp,
                         std::optional<file_renaming::RenameFingerprint> fingerprint, std::string proposedName,
                         const std::optional<support::FileURL>& destinationDirectory,
                         std::string reason, LibraryItemState state,
                         std::optional<support::UUID> operationID,
                         std::optional<LibraryIgnoreReason> ignoreReason,
                         std::optional<LibraryFilingProposal> filingProposal,
                         std::optional<AnalysisCacheKey> analysisCacheKey,
                         std::optional<support::Date> firstSeenAt,
                         std::optional<bool> presentAtObservationStart,
                         std::optional<std::string> automaticFilingSuppressedStamp)
    : id(id),
      rootID(rootID),
      sourceURL(sourceURL.standardized()),
      stamp(std::move(stamp)),
      fingerprint(std::move(fingerprint)),
      proposedName(std::move(proposedName)),
      destinationDirectory(coding::standardizedIfPresent(destinationDirectory)),
      reason(std::move(reason)),
      state(state),
      operationID(operationID),
      ignoreReason(ignoreReason),
      filingProposal(std::move(filingProposal)),
      analysisCacheKey(std::move(analysisCacheKey)),
      firstSeenAt(firstSeenAt),
      presentAtObservationStart(presentAtObservationStart),
      automaticFilingSuppressedStamp(std::move(automaticFilingSuppressedStamp)) {}

// Moves a ready item back to review when its current stamp is the one for which automatic filing
// was suppressed. With stamp "A" and suppressed stamp "A", a ready item without an operation
// becomes review; once the stamp is "B", nothing happens, as the mark belongs to the earlier
// stamp. A second call changes nothing, because the state is then no longer ready.
void LibraryItem::requireReviewAfterUndo() {
    if (!automaticFilingSuppressedStamp) return;
    if (*automaticFilingSuppressedStamp != stamp) return;
    // An item already attached to an operation is left alone, so its state isn't changed while
    // that link exists.
    if (operationID) return;
    // Only ready is demoted. Waiting, ignored and completed items keep both their state and their
    // reason.
    if (state != LibraryItemState::ready) return;
    state = LibraryItemState::review;
    // Replaces the earlier reason, which is not kept anywhere on the item.
    reason = kReviewAfterUndoReason;
}

// Looks at the stamps alone, so it stays true after requireReviewAfterUndo has moved the item to
// review, and also while an operation is attached. A missing mark gives false, even when stamp is
// empty.
bool LibraryItem::automaticFilingSuppressed() const {
    return automaticFilingSuppressedStamp && *automaticFilingSuppressedStamp == stamp;
}

// Unset optional members are left out, never written as null. Nested values are encoded by their
// own types, so their format is not decided here.
support::Json LibraryItem::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    if (rootID) object["rootID"] = rootID->text();
    object["sourceURL"] = sourceURL.absoluteString();
    object["stamp"] = stamp;
    if (fingerprint) object["fingerprint"] = file_renaming::jsonValue(*fingerprint);
    object["proposedName"] = proposedName;
    if (destinationDirectory) object["destinationDirectory"] = destinationDirectory->absoluteString();
    object["reason"] = reason;
    object["state"] = rawValue(state);
    if (operationID) object["operationID"] = operationID->text();
    if (ignoreReason) object["ignoreReason"] = rawValue(*ignoreReason);
    if (filingProposal) object["filingProposal"] = filingProposal->toJson();
    if (analysisCacheKey) object["analysisCacheKey"] = analysisCacheKey->toJson();
    if (firstSeenAt) object["firstSeenAt"] = support::jsonValue(*firstSeenAt);
    // The test is for presence, not truth: a stored false is written as false, which keeps "was
    // not present" distinct from "not known".
    if (presentAtObservationStart) object["presentAtObservationStart"] = *presentAtObservationStart;
    if (automaticFilingSuppressedStamp)
        object["automaticFilingSuppressedStamp"] = *automaticFilingSuppressedStamp;
    return object;
}

LibraryItem LibraryItem::fromJson(const support::Json& object) {
    support::requireObject(object, "LibraryItem");
    auto id = support::requireUUID(object, "id");
    auto rootID = support::optionalUUID(object, "rootID");
    auto sourceURL = support::requireURL(object, "sourceURL");
    auto stamp = support::requireString(object, "stamp");
    std::optional<file_renaming::RenameFingerprint> fingerprint;
    // The nested decoders need a value to work on, so presence is checked first; otherwise at()
    // would throw for an item that has no fingerprint.
    if (support::hasValue(object, "fingerprint"))
        fingerprint = file_renaming::decodeRenameFingerprint(object.at("fingerprint"));
    auto proposedName = support::requireString(object, "proposedName");
    auto destinationDirectory = support::optionalURL(object, "destinationDirectory");
    auto reason = support::requireString(object, "reason");
    auto state = support::requireEnum(object, "state", kStates);
    auto operationID = support::optionalUUID(object, "operationID");
    auto ignoreReason = support::optionalEnum(object, "ignoreReason", kIgnoreReasons);
    std::optional<LibraryFilingProposal> proposal;
    // A proposal that is present but malformed throws and fails the whole item; it isn't treated
    // as missing.
    if (support::hasValue(object, "filingProposal"))
        proposal = LibraryFilingProposal::fromJson(object.at("filingProposal"));
    std::optional<AnalysisCacheKey> cacheKey;
    if (support::hasValue(object, "analysisCacheKey"))
        cacheKey = AnalysisCacheKey::fromJson(object.at("analysisCacheKey"));
    auto firstSeenAt = support::optionalDate(object, "firstSeenAt");
    auto present = support::optionalBool(object, "presentAtObservationStart");
    auto suppressed = support::optionalString(object, "automaticFilingSuppressedStamp");

    // The decoder keeps what was stored; only the initializer standardizes,
    // so the URLs go in after it, untouched, instead of being standardized
    // and then overwritten (a large share of a reload's decoding).
    LibraryItem item(id, rootID, support::FileURL(), std::move(stamp), std::move(fingerprint),
                     std::move(proposedName), std::nullopt, std::move(reason), state, operationID, ignoreReason,
                     std::move(proposal), std::move(cacheKey), firstSeenAt, present, std::move(suppressed));
    // Moving is fine here because the constructor received placeholders, not these locals. Both
    // assignments are essential: without them the item would keep an empty source URL and no
    // destination directory.
    item.sourceURL = std::move(sourceURL);
    item.destinationDirectory = std::move(destinationDirectory);
    return item;
}

}  // namespace document_library
