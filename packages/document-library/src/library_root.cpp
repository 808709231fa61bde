/*
 * Converts library roots and their schedules to and from JSON, and role values to and from their
 * text. One table of roles serves the text conversions and the decoder. Decoding collects the
 * members in a fixed order and then goes through the ordinary constructor, so decoded and newly
 * made roots get their URLs standardized in the same place. Optional values that are unset are
 * left out of the JSON rather than written as null.
 */
#include "document_library/library_root.hpp"

#include "payload_coding.hpp"

namespace document_library {
namespace {

// These strings are part of the stored payloads. If one is changed, roots written with the old
// text no longer match a role, and a role without a row here has no text to be written as or read
// from.
constexpr support::EnumCase<LibraryRootRole> kRoles[] = {
    {LibraryRootRole::inbox, "inbox"},
    {LibraryRootRole::archive, "archive"},
};

}  // namespace

std::string_view rawValue(LibraryRootRole role) { return support::rawValue(role, kRoles); }

template <>
std::optional<LibraryRootRole> fromRawValue<LibraryRootRole>(std::string_view raw) {
    return support::enumFromRaw(raw, kRoles);
}

support::Json LibraryRootSchedule::toJson() const {
    support::Json object = support::Json::object();
    object["inboxPriority"] = inboxPriority;
    // The interval is written only when set; the reader takes its absence as no value.
    if (archiveIntervalSeconds) object["archiveIntervalSeconds"] = support::jsonNumber(*archiveIntervalSeconds);
    return object;
}

LibraryRootSchedule LibraryRootSchedule::fromJson(const support::Json& object) {
    support::requireObject(object, "schedule");
    return LibraryRootSchedule(support::requireInt(object, "inboxPriority"),
                               support::optionalDouble(object, "archiveIntervalSeconds"));
}

// Standardizes the root's URL and each excluded path; the other arguments are taken as given.
// Parameters and members share names, and inside the parentheses of the initializer list a name
// means the parameter.
LibraryRoot::LibraryRoot(support::UUID id, const support::FileURL& url, LibraryRootRole role,
                         bool enabled, bool allowsMutations,
                         const std::vector<support::FileURL>& excludedPaths,
                         bool cloudAnalysisConsent, std::optional<std::string> cloudConsentRevision,
                         bool archivePlausibilityEnabled,
                         std::optional<support::Date> baselineCompletedAt,
                         LibraryRootSchedule schedule)
    : id(id),
      url(url.standardized()),
      role(role),
      enabled(enabled),
      allowsMutations(allowsMutations),
      excludedPaths(coding::standardizedAll(excludedPaths)),
      cloudAnalysisConsent(cloudAnalysisConsent),
      cloudConsentRevision(std::move(cloudConsentRevision)),
      archivePlausibilityEnabled(archivePlausibilityEnabled),
      baselineCompletedAt(baselineCompletedAt),
      schedule(schedule) {}

// The member names must match those in fromJson, which refuses a payload lacking one of the
// required ones.
support::Json LibraryRoot::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    object["url"] = url.absoluteString();
    object["role"] = rawValue(role);
    object["enabled"] = enabled;
    object["allowsMutations"] = allowsMutations;
    object["excludedPaths"] = coding::urlArray(excludedPaths);
    object["cloudAnalysisConsent"] = cloudAnalysisConsent;
    if (cloudConsentRevision) object["cloudConsentRevision"] = *cloudConsentRevision;
    object["archivePlausibilityEnabled"] = archivePlausibilityEnabled;
    if (baselineCompletedAt) object["baselineCompletedAt"] = support::jsonValue(*baselineCompletedAt);
    object["schedule"] = schedule.toJson();
    return object;
}

LibraryRoot LibraryRoot::fromJson(const support::Json& object) {
    support::requireObject(object, "LibraryRoot");
    // Each member is read in its own statement because the order of evaluation of constructor
    // arguments is unspecified. With several bad members, the first in this sequence therefore
    // decides the error.
    auto id = support::requireUUID(object, "id");
    auto url = support::requireURL(object, "url");
    auto role = support::requireEnum(object, "role", kRoles);
    bool enabled = support::requireBool(object, "enabled");
    bool allowsMutations = support::requireBool(object, "allowsMutations");
    auto excludedPaths = coding::requireURLArray(object, "excludedPaths");
    // A payload without this member counts as no consent, so consent has to be stored explicitly.
    // The plausibility flag below defaults to false in the same way.
    bool consent = support::optionalBool(object, "cloudAnalysisConsent").value_or(false);
    auto revision = support::optionalString(object, "cloudConsentRevision");
    bool plausibility = support::optionalBool(object, "archivePlausibilityEnabled").value_or(false);
    auto baseline = support::optionalDate(object, "baselineCompletedAt");
    // A missing or null schedule leaves the default-constructed one in place.
    LibraryRootSchedule schedule;
    if (support::hasValue(object, "schedule"))
        schedule = LibraryRootSchedule::fromJson(object.at("schedule"));
    // The initializer standardizes the URLs, as this decoder must.
    return LibraryRoot(id, url, role, enabled, allowsMutations, excludedPaths, consent,
                       std::move(revision), plausibility, baseline, schedule);
}

}  // namespace document_library
