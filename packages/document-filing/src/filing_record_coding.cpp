/*
 * Turns filing operations and their steps into JSON objects and back, field by field. An encoder
 * and its decoder share nothing but the key texts and the state tables, so a key renamed or added
 * on one side must be changed on the other too. A field without a value is left out of the object
 * instead of being written as null. Nothing here compares fields with one another; whether a
 * record makes sense as a whole is left to its users.
 */
#include "document_filing/filing_record_coding.hpp"

#include "filing_state_tables.hpp"

namespace document_filing {
namespace {

using support::Json;

// For value types that need support::jsonValue to become JSON, such as URLs and UUIDs. Without a
// value the object is not touched, so the key stays absent.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = support::jsonValue(*value);
}

// Overload resolution prefers this non-template function for optional strings, which are assigned
// as they are.
void putOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

}  // namespace

// Four keys are written for every operation: id, sourceURL, sourceFingerprint and state. The steps
// are not nested here; each step's object points back through its operationID.
Json encodeFilingOperation(const FilingOperation& operation) {
    Json object = Json::object();
    object["id"] = support::jsonValue(operation.id);
    object["sourceURL"] = support::jsonValue(operation.sourceURL);
    object["sourceFingerprint"] = operation.sourceFingerprint;
    if (operation.expectedStepCount) object["expectedStepCount"] = *operation.expectedStepCount;
    // The text must be one that kOperationStateCases lists, since decoding looks it up there.
    object["state"] = std::string(rawValue(operation.state));
    putOptional(object, "failure", operation.failure);
    putOptional(object, "sourceFolderIdentity", operation.sourceFolderIdentity);
    putOptional(object, "sourceFileStamp", operation.sourceFileStamp);
    if (operation.sourceFileGeneration) object["sourceFileGeneration"] = *operation.sourceFileGeneration;
    return object;
}

// A step with no optional field set gives an object of eight keys; one that has only preparedURL
// besides gives nine.
Json encodeFilingStep(const FilingStep& step) {
    Json object = Json::object();
    object["id"] = support::jsonValue(step.id);
    object["operationID"] = support::jsonValue(step.operationID);
    object["ordinal"] = step.ordinal;
    object["kind"] = std::string(rawValue(step.kind));
    object["sourceURL"] = support::jsonValue(step.sourceURL);
    object["destinationURL"] = support::jsonValue(step.destinationURL);
    object["expectedFingerprint"] = step.expectedFingerprint;
    object["state"] = std::string(rawValue(step.state));
    putOptional(object, "failure", step.failure);
    putOptional(object, "preparedURL", step.preparedURL);
    putOptional(object, "preparedFingerprint", step.preparedFingerprint);
    putOptional(object, "preparedFileIdentity", step.preparedFileIdentity);
    putOptional(object, "observedFingerprint", step.observedFingerprint);
    // The quarantine's place, digest and file identity are written independently, so a record can
    // hold one without the others, and a reader must test each.
    putOptional(object, "undoQuarantineURL", step.undoQuarantineURL);
    putOptional(object, "undoQuarantineFingerprint", step.undoQuarantineFingerprint);
    putOptional(object, "undoQuarantineFileIdentity", step.undoQuarantineFileIdentity);
    putOptional(object, "ownershipToken", step.ownershipToken);
    putOptional(object, "publishedFileIdentity", step.publishedFileIdentity);
    putOptional(object, "destinationFolderIdentity", step.destinationFolderIdentity);
    return object;
}

FilingOperation decodeFilingOperation(const Json& object) {
    // The shape is checked before any key is looked up.
    support::requireObject(object, "FilingOperation");
    FilingOperation operation;
    operation.id = support::requireUUID(object, "id");
    operation.sourceURL = support::requireURL(object, "sourceURL");
    operation.sourceFingerprint = support::requireString(object, "sourceFingerprint");
    operation.expectedStepCount = support::optionalInt(object, "expectedStepCount");
    operation.state = support::requireEnum(object, "state", kOperationStateCases);
    operation.failure = support::optionalString(object, "failure");
    // Optional because records made before the folder identity was kept lack it; making it
    // required would shut those out of undo, which falls back on the recorded device.
    operation.sourceFolderIdentity = support::optionalString(object, "sourceFolderIdentity");
    operation.sourceFileStamp = support::optionalString(object, "sourceFileStamp");
    operation.sourceFileGeneration = support::optionalInt(object, "sourceFileGeneration");
    return operation;
}

FilingStep decodeFilingStep(const Json& object) {
    support::requireObject(object, "FilingStep");
    // Filled in place and returned only at the end, so an exception from any helper leaves the
    // caller without a half-read step.
    FilingStep step;
    step.id = support::requireUUID(object, "id");
    step.operationID = support::requireUUID(object, "operationID");
    step.ordinal = support::requireInt(object, "ordinal");
    step.kind = support::requireEnum(object, "kind", kStepKindCases);
    step.sourceURL = support::requireURL(object, "sourceURL");
    step.destinationURL = support::requireURL(object, "destinationURL");
    step.expectedFingerprint = support::requireString(object, "expectedFingerprint");
    // Steps and operations have separate state tables; a step's state is looked up among the step
    // cases only.
    step.state = support::requireEnum(object, "state", kStepStateCases);
    step.failure = support::optionalString(object, "failure");
    step.preparedURL = support::optionalURL(object, "preparedURL");
    step.preparedFingerprint = support::optionalString(object, "preparedFingerprint");
    step.preparedFileIdentity = support::optionalString(object, "preparedFileIdentity");
    step.observedFingerprint = support::optionalString(object, "observedFingerprint");
    step.undoQuarantineURL = support::optionalURL(object, "undoQuarantineURL");
    step.undoQuarantineFingerprint = support::optionalString(object, "undoQuarantineFingerprint");
    step.undoQuarantineFileIdentity = support::optionalString(object, "undoQuarantineFileIdentity");
    step.ownershipToken = support::optionalUUID(object, "ownershipToken");
    step.publishedFileIdentity = support::optionalString(object, "publishedFileIdentity");
    // Stays empty for records that predate this field, where the check of the destination folder
    // compares the device instead.
    step.destinationFolderIdentity = support::optionalString(object, "destinationFolderIdentity");
    return step;
}

}  // namespace document_filing
