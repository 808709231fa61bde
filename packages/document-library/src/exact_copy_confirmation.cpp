/*
 * Ties two file URLs, each with a revision, to one confirmation date and turns that record into
 * JSON and back. The constructor standardizes both URLs, while decoding puts the stored spelling
 * back afterwards. The sides stay in the order given; exactCopyPairKey is what makes the order
 * irrelevant.
 */
#include "document_library/exact_copy_confirmation.hpp"

#include "payload_coding.hpp"

namespace document_library {

ExactCopyConfirmation::ExactCopyConfirmation(support::UUID id, const support::FileURL& firstURL,
                                             std::string firstRevision,
                                             const support::FileURL& secondURL,
                                             std::string secondRevision, support::Date confirmedAt)
    : id(id),
      firstURL(firstURL.standardized()),
      firstRevision(std::move(firstRevision)),
      secondURL(secondURL.standardized()),
      secondRevision(std::move(secondRevision)),
      confirmedAt(confirmedAt) {}

support::Json ExactCopyConfirmation::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    object["firstURL"] = firstURL.absoluteString();
    object["firstRevision"] = firstRevision;
    object["secondURL"] = secondURL.absoluteString();
    object["secondRevision"] = secondRevision;
    object["confirmedAt"] = support::jsonValue(confirmedAt);
    return object;
}

// All six members are required, matching toJson, which writes all six unconditionally. A member
// added later has to be read as optional if payloads stored before it are still to load.
ExactCopyConfirmation ExactCopyConfirmation::fromJson(const support::Json& object) {
    support::requireObject(object, "ExactCopyConfirmation");
    auto id = support::requireUUID(object, "id");
    auto firstURL = support::requireURL(object, "firstURL");
    auto firstRevision = support::requireString(object, "firstRevision");
    auto secondURL = support::requireURL(object, "secondURL");
    auto secondRevision = support::requireString(object, "secondRevision");
    auto confirmedAt = support::requireDate(object, "confirmedAt");
    ExactCopyConfirmation confirmation(id, firstURL, std::move(firstRevision), secondURL,
                                       std::move(secondRevision), confirmedAt);
    // The decoder keeps what was stored; only the initializer standardizes.
    confirmation.firstURL = firstURL;
    // The second side needs the same restoration as the first. exactCopyPairKey reads the path of
    // both URLs, so a respelled side could give a decoded record a different key.
    confirmation.secondURL = secondURL;
    return confirmation;
}

}  // namespace document_library
