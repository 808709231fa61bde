/*
 * Converts filing profiles, with their approved destinations, to JSON and back, and maps the three
 * profile enums to stored text. A profile nests its destinations as objects, so its encoder and
 * decoder delegate to those of FilingDestination for each entry. The profile decoder fills a
 * default-constructed value member by member and returns it only after everything has been read,
 * so an exception never yields a half-filled profile.
 */
#include "document_library/filing_profile.hpp"

#include "payload_coding.hpp"

namespace document_library {
namespace {

// These spellings are the stored format, shared by toJson, fromJson and the raw-value functions. A
// naming option without an entry here couldn't be read back, because the profile decoder rejects
// text that it doesn't find in this table.
constexpr support::EnumCase<FilingNamingOption> kNamingOptions[] = {
    {FilingNamingOption::preserveFilename, "preserveFilename"},
    {FilingNamingOption::invoiceDate, "invoiceDate"},
    {FilingNamingOption::providerLabel, "providerLabel"},
    {FilingNamingOption::productLabel, "productLabel"},
};

constexpr support::EnumCase<FilingSourceRetentionMode> kRetentionModes[] = {
    {FilingSourceRetentionMode::retainSource, "retainSource"},
    {FilingSourceRetentionMode::moveAfterCopies, "moveAfterCopies"},
};

constexpr support::EnumCase<FilingRecipientAnchorMode> kAnchorModes[] = {
    {FilingRecipientAnchorMode::labelledBlock, "labelledBlock"},
    {FilingRecipientAnchorMode::documentText, "documentText"},
};

}  // namespace

// Each enum in this group has this pair of functions: an overload chosen by the enum type, and a
// specialization chosen by the template argument, both bound to the same table.
std::string_view rawValue(FilingNamingOption option) { return support::rawValue(option, kNamingOptions); }
template <>
std::optional<FilingNamingOption> fromRawValue<FilingNamingOption>(std::string_view raw) {
    return support::enumFromRaw(raw, kNamingOptions);
}

std::string_view rawValue(FilingSourceRetentionMode mode) { return support::rawValue(mode, kRetentionModes); }
template <>
std::optional<FilingSourceRetentionMode> fromRawValue<FilingSourceRetentionMode>(std::string_view raw) {
    return support::enumFromRaw(raw, kRetentionModes);
}

std::string_view rawValue(FilingRecipientAnchorMode mode) { return support::rawValue(mode, kAnchorModes); }
template <>
std::optional<FilingRecipientAnchorMode> fromRawValue<FilingRecipientAnchorMode>(std::string_view raw) {
    return support::enumFromRaw(raw, kAnchorModes);
}

// Standardizes the URL of a destination created in code. rootID may be absent, in which case
// toJson leaves the key out instead of writing null.
FilingDestination::FilingDestination(support::UUID id, std::optional<support::UUID> rootID,
                                     const support::FileURL& url)
    : id(id), rootID(rootID), url(url.standardized()) {}

support::Json FilingDestination::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    if (rootID) object["rootID"] = rootID->text();
    object["url"] = url.absoluteString();
    return object;
}

FilingDestination FilingDestination::fromJson(const support::Json& object) {
    support::requireObject(object, "FilingDestination");
    auto id = support::requireUUID(object, "id");
    auto rootID = support::optionalUUID(object, "rootID");
    auto url = support::requireURL(object, "url");
    FilingDestination destination(id, rootID, url);
    // Puts the stored spelling back over the standardized one, so a destination goes through
    // decoding and encoding without its URL being rewritten.
    destination.url = url;  // kept as stored
    return destination;
}

// Writes the three lists even when they are empty, as [], because the decoder requires their keys.
// Only recipientMatch and providerMatch can be missing from the output.
support::Json FilingProfile::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    object["providerLabel"] = providerLabel;
    object["contextLabel"] = contextLabel;
    if (recipientMatch) object["recipientMatch"] = *recipientMatch;
    if (providerMatch) object["providerMatch"] = *providerMatch;
    object["recipientAnchorMode"] = rawValue(recipientAnchorMode);
    support::Json roots = support::Json::array();
    for (const auto& rootID : contextRootIDs) roots.push_back(rootID.text());
    object["contextRootIDs"] = std::move(roots);
    support::Json options = support::Json::array();
    // Options are written in vector order and read back in that order, so the sequence survives a
    // round trip; repeated options are neither merged nor rejected.
    for (auto option : namingOptions) options.push_back(rawValue(option));
    object["namingOptions"] = std::move(options);
    support::Json destinations = support::Json::array();
    for (const auto& destination : approvedDestinations) destinations.push_back(destination.toJson());
    object["approvedDestinations"] = std::move(destinations);
    object["sourceRetentionMode"] = rawValue(sourceRetentionMode);
    object["compressionOptIn"] = compressionOptIn;
    object["automationEnabled"] = automationEnabled;
    return object;
}

FilingProfile FilingProfile::fromJson(const support::Json& object) {
    support::requireObject(object, "FilingProfile");
    FilingProfile profile;
    profile.id = support::requireUUID(object, "id");
    profile.providerLabel = support::requireString(object, "providerLabel");
    profile.contextLabel = support::requireString(object, "contextLabel");
    profile.recipientMatch = support::optionalString(object, "recipientMatch");
    profile.providerMatch = support::optionalString(object, "providerMatch");
    // The one enum here that may be missing: a payload without it gets labelledBlock. Since toJson
    // writes the mode unconditionally, the next save makes that default explicit.
    profile.recipientAnchorMode = support::optionalEnum(object, "recipientAnchorMode", kAnchorModes)
                                      .value_or(FilingRecipientAnchorMode::labelledBlock);
    profile.contextRootIDs = coding::requireUUIDArray(object, "contextRootIDs");
    // The key must be present and hold an array; an empty array is accepted and gives a profile
    // with no naming options.
    const auto& options =
        support::arrayValue(support::requireObjectValue(object, "namingOptions"), "namingOptions");
    for (const auto& option : options) {
        auto raw = support::stringValue(option, "namingOptions");
        auto value = support::enumFromRaw(raw, kNamingOptions);
        // One unknown option fails the whole profile instead of being skipped. With
        // ["invoiceDate", "other"], the first entry is appended, then the second throws with the
        // text namingOptions: unknown raw value "other", and the local profile is discarded.
        if (!value)
            throw support::DecodingError(support::DecodingError::Kind::corrupt,
                                         "namingOptions: unknown raw value \"" + raw + "\"");
        profile.namingOptions.push_back(*value);
    }
    const auto& destinations = support::arrayValue(
        support::requireObjectValue(object, "approvedDestinations"), "approvedDestinations");
    // An entry that fails to decode throws out of this loop, so one bad destination rejects the
    // profile and the list is never silently shortened.
    for (const auto& destination : destinations)
        profile.approvedDestinations.push_back(FilingDestination::fromJson(destination));
    // Required, unlike the anchor mode: there is no default for whether the source is kept or
    // moved, so a payload must say so.
    profile.sourceRetentionMode = support::requireEnum(object, "sourceRetentionMode", kRetentionModes);
    profile.compressionOptIn = support::requireBool(object, "compressionOptIn");
    profile.automationEnabled = support::requireBool(object, "automationEnabled");
    return profile;
}

}  // namespace document_library
