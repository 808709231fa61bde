/*
 * Converts filing operations and their steps between C++ values and JSON payloads, and maps their
 * enums to stored text. An operation describes the work on one source file; its steps are separate
 * records that point back through operationID and carry an ordinal. Values built through the
 * constructors get standardized URLs, whereas the decoders run the same constructors and then put
 * the stored URLs back. The enum tables serve the encoders, the decoders and the public raw-value
 * functions alike, so each spelling is defined once.
 */
#include "document_library/filing_operation.hpp"

#include "payload_coding.hpp"

namespace document_library {
namespace {

// The single source for the stored spelling of an operation state. toJson writes from it and
// fromJson reads through it, so a new enumerator needs an entry here, and changing a spelling cuts
// off payloads already stored with the old one. For example, a stored "undoPending" decodes to
// FilingOperationState::undoPending and is written back as the same text.
constexpr support::EnumCase<FilingOperationState> kOperationStates[] = {
    {FilingOperationState::pending, "pending"},         {FilingOperationState::running, "running"},
    {FilingOperationState::partial, "partial"},         {FilingOperationState::completed, "completed"},
    {FilingOperationState::undoPending, "undoPending"}, {FilingOperationState::undone, "undone"},
    {FilingOperationState::failed, "failed"},           {FilingOperationState::blocked, "blocked"},
};

// Steps have their own state set: intentRecorded and prepared exist only here, while running and
// partial exist only for operations. The two tables therefore can't be merged or swapped, although
// several spellings coincide.
constexpr support::EnumCase<FilingStepState> kStepStates[] = {
    {FilingStepState::pending, "pending"},         {FilingStepState::intentRecorded, "intentRecorded"},
    {FilingStepState::prepared, "prepared"},       {FilingStepState::completed, "completed"},
    {FilingStepState::failed, "failed"},           {FilingStepState::undoPending, "undoPending"},
    {FilingStepState::undone, "undone"},           {FilingStepState::blocked, "blocked"},
};

constexpr support::EnumCase<FilingStepKind> kStepKinds[] = {
    {FilingStepKind::copy, "copy"},
    {FilingStepKind::move, "move"},
};

}  // namespace

// The qualified call reaches the table-driven helper in support; this overload only chooses the
// table, so that callers need not know which table belongs to which enum.
std::string_view rawValue(FilingOperationState state) { return support::rawValue(state, kOperationStates); }
// Raw text alone can't tell which enum is wanted, so callers name it as the template argument and
// each enum has its own specialization. The optional result leaves the handling of unknown text to
// the caller, unlike the decoders, which require a state.
template <>
std::optional<FilingOperationState> fromRawValue<FilingOperationState>(std::string_view raw) {
    return support::enumFromRaw(raw, kOperationStates);
}

std::string_view rawValue(FilingStepState state) { return support::rawValue(state, kStepStates); }
template <>
std::optional<FilingStepState> fromRawValue<FilingStepState>(std::string_view raw) {
    return support::enumFromRaw(raw, kStepStates);
}

std::string_view rawValue(FilingStepKind kind) { return support::rawValue(kind, kStepKinds); }
template <>
std::optional<FilingStepKind> fromRawValue<FilingStepKind>(std::string_view raw) {
    return support::enumFromRaw(raw, kStepKinds);
}

// Inside the initializers the parenthesized names are the parameters, not the members they shadow,
// so the URL that gets standardized is the argument. The folder identity, file stamp and file
// generation of the source are not parameters; whoever has them assigns them after construction,
// as fromJson does.
FilingOperation::FilingOperation(support::UUID id, std::string kind, FilingOperationState state,
                                 const support::FileURL& sourceURL, std::string sourceFingerprint,
                                 bool retainSource, std::optional<std::int64_t> expectedStepCount,
                                 support::Date createdAt, support::Date updatedAt,
                                 std::optional<std::string> failure)
    : id(id),
      kind(std::move(kind)),
      state(state),
      sourceURL(sourceURL.standardized()),
      sourceFingerprint(std::move(sourceFingerprint)),
      retainSource(retainSource),
      expectedStepCount(expectedStepCount),
      createdAt(createdAt),
      updatedAt(updatedAt),
      failure(std::move(failure)) {}

support::Json FilingOperation::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    object["kind"] = kind;
    object["state"] = rawValue(state);
    object["sourceURL"] = sourceURL.absoluteString();
    object["sourceFingerprint"] = sourceFingerprint;
    object["retainSource"] = retainSource;
    // Tests whether a count is present, not whether it is nonzero: a count of 0 is written as 0,
    // and only a missing count leaves the key out. The optional members below follow the same
    // rule, so an empty failure text is still written.
    if (expectedStepCount) object["expectedStepCount"] = *expectedStepCount;
    object["createdAt"] = support::jsonValue(createdAt);
    object["updatedAt"] = support::jsonValue(updatedAt);
    if (failure) object["failure"] = *failure;
    if (sourceFolderIdentity) object["sourceFolderIdentity"] = *sourceFolderIdentity;
    if (sourceFileStamp) object["sourceFileStamp"] = *sourceFileStamp;
    if (sourceFileGeneration) object["sourceFileGeneration"] = *sourceFileGeneration;
    return object;
}

// Required members are read with the require helpers and optional ones with the optional helpers.
// This split has to mirror toJson: a member that toJson may leave out must not be required here,
// or the encoder's own output would fail to load.
FilingOperation FilingOperation::fromJson(const support::Json& object) {
    support::requireObject(object, "FilingOperation");
    auto id = support::requireUUID(object, "id");
    auto kind = support::requireString(object, "kind");
    // Uses the same table as toJson, so every spelling the encoder takes from it can be read back.
    auto state = support::requireEnum(object, "state", kOperationStates);
    auto sourceURL = support::requireURL(object, "sourceURL");
    auto sourceFingerprint = support::requireString(object, "sourceFingerprint");
    bool retainSource = support::requireBool(object, "retainSource");
    auto expectedStepCount = support::optionalInt(object, "expectedStepCount");
    auto createdAt = support::requireDate(object, "createdAt");
    auto updatedAt = support::requireDate(object, "updatedAt");
    auto failure = support::optionalString(object, "failure");
    // The strings are moved because they aren't needed again. sourceURL is passed by const
    // reference and stays intact, which the assignment below relies on.
    FilingOperation operation(id, std::move(kind), state, sourceURL, std::move(sourceFingerprint),
                              retainSource, expectedStepCount, createdAt, updatedAt, std::move(failure));
    // Overwrites the standardized form that the constructor has just stored. Without this, loading
    // and saving a record could change its URL text.
    operation.sourceURL = sourceURL;  // kept as stored
    // These three have no constructor parameter, so they must be set here; dropping a line would
    // silently lose the value on the next save.
    operation.sourceFolderIdentity = support::optionalString(object, "sourceFolderIdentity");
    operation.sourceFileStamp = support::optionalString(object, "sourceFileStamp");
    operation.sourceFileGeneration = support::optionalInt(object, "sourceFileGeneration");
    return operation;
}

// Standardizes all four URLs, going through standardizedIfPresent for the two optional ones so
// that an absent URL stays absent. The argument order matters: several neighbouring parameters
// share the type optional string, so swapping two of them compiles and puts, say, a fingerprint
// where a file identity belongs. destinationFolderIdentity is not a parameter and is assigned
// separately.
FilingOperationStep::FilingOperationStep(
    support::UUID id, support::UUID operationID, std::int64_t ordinal, FilingStepKind kind,
    const support::FileURL& sourceURL, const support::FileURL& destinationURL,
    std::string expectedFingerprint, FilingStepState state,
    std::optional<std::string> observedFingerprint, const std::optional<support::FileURL>& preparedURL,
    std::optional<std::string> preparedFingerprint, std::optional<std::string> preparedFileIdentity,
    const std::optional<support::FileURL>& undoQuarantineURL,
    std::optional<std::string> undoQuarantineFingerprint,
    std::optional<std::string> undoQuarantineFileIdentity, std::optional<support::UUID> ownershipToken,
    std::optional<std::string> publishedFileIdentity, std::optional<std::string> failure,
    support::Date createdAt, support::Date updatedAt)
    : id(id),
      operationID(operationID),
      ordinal(ordinal),
      kind(kind),
      sourceURL(sourceURL.standardized()),
      destinationURL(destinationURL.standardized()),
      expectedFingerprint(std::move(expectedFingerprint)),
      state(state),
      observedFingerprint(std::move(observedFingerprint)),
      preparedURL(coding::standardizedIfPresent(preparedURL)),
      preparedFingerprint(std::move(preparedFingerprint)),
      preparedFileIdentity(std::move(preparedFileIdentity)),
      undoQuarantineURL(coding::standardizedIfPresent(undoQuarantineURL)),
      undoQuarantineFingerprint(std::move(undoQuarantineFingerprint)),
      undoQuarantineFileIdentity(std::move(undoQuarantineFileIdentity)),
      ownershipToken(ownershipToken),
      publishedFileIdentity(std::move(publishedFileIdentity)),
      failure(std::move(failure)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

// Writes the identifiers, ordinal, kind, both main URLs, expected fingerprint, state and dates
// unconditionally. The other members appear only when set, so a step without prepared or
// quarantine data simply lacks those keys.
support::Json FilingOperationStep::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    object["operationID"] = operationID.text();
    object["ordinal"] = ordinal;
    // rawValue is overloaded on the enum type, so the same call picks the kind table here and the
    // step-state table for state below.
    object["kind"] = rawValue(kind);
    object["sourceURL"] = sourceURL.absoluteString();
    object["destinationURL"] = destinationURL.absoluteString();
    object["expectedFingerprint"] = expectedFingerprint;
    object["state"] = rawValue(state);
    if (observedFingerprint) object["observedFingerprint"] = *observedFingerprint;
    // A URL is stored as its absolute string, not its path, because the decoder reads it back as a
    // URL.
    if (preparedURL) object["preparedURL"] = preparedURL->absoluteString();
    if (preparedFingerprint) object["preparedFingerprint"] = *preparedFingerprint;
    if (preparedFileIdentity) object["preparedFileIdentity"] = *preparedFileIdentity;
    if (undoQuarantineURL) object["undoQuarantineURL"] = undoQuarantineURL->absoluteString();
    if (undoQuarantineFingerprint) object["undoQuarantineFingerprint"] = *undoQuarantineFingerprint;
    if (undoQuarantineFileIdentity) object["undoQuarantineFileIdentity"] = *undoQuarantineFileIdentity;
    if (ownershipToken) object["ownershipToken"] = ownershipToken->text();
    if (publishedFileIdentity) object["publishedFileIdentity"] = *publishedFileIdentity;
    if (failure) object["failure"] = *failure;
    object["createdAt"] = support::jsonValue(createdAt);
    object["updatedAt"] = support::jsonValue(updatedAt);
    if (destinationFolderIdentity) object["destinationFolderIdentity"] = *destinationFolderIdentity;
    return object;
}

// Does not check that the members agree with each other: a state of prepared without a preparedURL
// decodes, and so does any integer ordinal. Code that depends on such a combination has to test it
// itself.
FilingOperationStep FilingOperationStep::fromJson(const support::Json& object) {
    support::requireObject(object, "FilingOperationStep");
    auto id = support::requireUUID(object, "id");
    auto operationID = support::requireUUID(object, "operationID");
    auto ordinal = support::requireInt(object, "ordinal");
    auto kind = support::requireEnum(object, "kind", kStepKinds);
    auto sourceURL = support::requireURL(object, "sourceURL");
    auto destinationURL = support::requireURL(object, "destinationURL");
    auto expectedFingerprint = support::requireString(object, "expectedFingerprint");
    // Must use the step table, since a step can be in intentRecorded, which the operation table
    // doesn't contain.
    auto state = support::requireEnum(object, "state", kStepStates);
    auto observedFingerprint = support::optionalString(object, "observedFingerprint");
    auto preparedURL = support::optionalURL(object, "preparedURL");
    auto preparedFingerprint = support::optionalString(object, "preparedFingerprint");
    auto preparedFileIdentity = support::optionalString(object, "preparedFileIdentity");
    auto undoQuarantineURL = support::optionalURL(object, "undoQuarantineURL");
    auto undoQuarantineFingerprint = support::optionalString(object, "undoQuarantineFingerprint");
    auto undoQuarantineFileIdentity = support::optionalString(object, "undoQuarantineFileIdentity");
    auto ownershipToken = support::optionalUUID(object, "ownershipToken");
    auto publishedFileIdentity = support::optionalString(object, "publishedFileIdentity");
    auto failure = support::optionalString(object, "failure");
    auto createdAt = support::requireDate(object, "createdAt");
    auto updatedAt = support::requireDate(object, "updatedAt");
    // The four URL locals are passed by const reference and never moved, because they are needed
    // unchanged for the assignments that follow.
    FilingOperationStep step(id, operationID, ordinal, kind, sourceURL, destinationURL,
                             std::move(expectedFingerprint), state, std::move(observedFingerprint),
                             preparedURL, std::move(preparedFingerprint), std::move(preparedFileIdentity),
                             undoQuarantineURL, std::move(undoQuarantineFingerprint),
                             std::move(undoQuarantineFileIdentity), ownershipToken,
                             std::move(publishedFileIdentity), std::move(failure), createdAt, updatedAt);
    // The decoder keeps what was stored; only the initializer standardizes.
    step.sourceURL = sourceURL;
    step.destinationURL = destinationURL;
    // The optional URLs were standardized by the constructor too. Assigning the whole optional
    // restores the stored spelling and keeps an absent URL absent.
    step.preparedURL = preparedURL;
    step.undoQuarantineURL = undoQuarantineURL;
    // Set after construction for want of a parameter. When the key is missing, the step still
    // loads with no folder identity.
    step.destinationFolderIdentity = support::optionalString(object, "destinationFolderIdentity");
    return step;
}

}  // namespace document_library
