/*
 * Stores the filing engine's operations and steps through the library store, translating between
 * the two sets of types in both directions. Appending builds a new stored record with fresh
 * timestamps, while updating loads the stored record, overwrites the fields that may change and
 * saves it again. Reading converts stored records back into engine ones. An operation is to be
 * appended before its move steps, because appending a move also changes the operation's record.
 * The class keeps no copies of its own, so each call works on what the store returns.
 */
#include "document_library/document_library_filing_journal.hpp"

#include "support/error.hpp"

namespace document_library {

namespace engine = document_filing;

namespace {

inline constexpr const char* kDocumentFilingKind = "document-filing";

// Values cross between the engine and the library only by raw text; a
// value without a counterpart is refused before anything is written.
template <typename Target, typename Source, typename Lookup>
Target converted(Source value, Lookup lookup) {
    // The unqualified rawValue call picks the overload of the value's own namespace, so one
    // template serves both directions. The lookup passed in belongs to the target side and returns
    // an empty optional for unknown text.
    if (auto target = lookup(rawValue(value))) return *target;
    throw support::cocoaError(support::CocoaCode::coderInvalidValue);
}

FilingOperationState storedState(engine::FilingOperationState state) {
    return converted<FilingOperationState>(state, fromRawValue<FilingOperationState>);
}
engine::FilingOperationState engineState(FilingOperationState state) {
    return converted<engine::FilingOperationState>(state, engine::filingOperationStateFromRawValue);
}
FilingStepState storedState(engine::FilingStepState state) {
    return converted<FilingStepState>(state, fromRawValue<FilingStepState>);
}
engine::FilingStepState engineState(FilingStepState state) {
    return converted<engine::FilingStepState>(state, engine::filingStepStateFromRawValue);
}
FilingStepKind storedKind(engine::FilingStepKind kind) {
    return converted<FilingStepKind>(kind, fromRawValue<FilingStepKind>);
}
engine::FilingStepKind engineKind(FilingStepKind kind) {
    return converted<engine::FilingStepKind>(kind, engine::filingStepKindFromRawValue);
}

// Serves new steps only, as both timestamps are taken now; using it for an update would lose the
// original creation time. Kind and state are converted first, so a value without a counterpart
// throws before a record exists.
FilingOperationStep makeStoredStep(const engine::FilingStep& step) {
    const auto kind = storedKind(step.kind);
    const auto state = storedState(step.state);
    const auto createdAt = support::Date::now();
    const auto updatedAt = support::Date::now();
    FilingOperationStep stored(step.id, step.operationID, step.ordinal, kind, step.sourceURL, step.destinationURL,
                               step.expectedFingerprint, state, step.observedFingerprint, step.preparedURL,
                               step.preparedFingerprint, step.preparedFileIdentity, step.undoQuarantineURL,
                               step.undoQuarantineFingerprint, step.undoQuarantineFileIdentity,
                               step.ownershipToken, step.publishedFileIdentity, step.failure, createdAt, updatedAt);
    // Not among the constructor's arguments, so it has to be set separately; without this line the
    // identity would be dropped on saving.
    stored.destinationFolderIdentity = step.destinationFolderIdentity;
    return stored;
}

// The stored timestamps are not carried over, which is why an update starts from the stored step
// and not from an engine step converted back.
engine::FilingStep makeEngineStep(const FilingOperationStep& stored) {
    engine::FilingStep step;
    step.id = stored.id;
    step.operationID = stored.operationID;
    step.ordinal = stored.ordinal;
    step.kind = engineKind(stored.kind);
    step.sourceURL = stored.sourceURL;  // URLs as stored
    step.destinationURL = stored.destinationURL;
    step.expectedFingerprint = stored.expectedFingerprint;
    step.state = engineState(stored.state);
    step.failure = stored.failure;
    step.preparedURL = stored.preparedURL;
    step.preparedFingerprint = stored.preparedFingerprint;
    step.preparedFileIdentity = stored.preparedFileIdentity;
    step.observedFingerprint = stored.observedFingerprint;
    step.undoQuarantineURL = stored.undoQuarantineURL;
    step.undoQuarantineFingerprint = stored.undoQuarantineFingerprint;
    step.undoQuarantineFileIdentity = stored.undoQuarantineFileIdentity;
    step.ownershipToken = stored.ownershipToken;
    step.publishedFileIdentity = stored.publishedFileIdentity;
    step.destinationFolderIdentity = stored.destinationFolderIdentity;
    return step;
}

// Kind, timestamps and the retainSource flag stay behind in the library's record; the last three
// source fields are assigned after construction because the constructor does not take them.
engine::FilingOperation makeEngineOperation(const FilingOperation& stored) {
    engine::FilingOperation operation(stored.id, stored.sourceURL, stored.sourceFingerprint, stored.expectedStepCount,
                                      engineState(stored.state), stored.failure);
    operation.sourceFolderIdentity = stored.sourceFolderIdentity;
    operation.sourceFileStamp = stored.sourceFileStamp;
    operation.sourceFileGeneration = stored.sourceFileGeneration;
    return operation;
}

}  // namespace

// The other methods here do not call this themselves. A caller that needs several of them to run
// as one unit, such as a read followed by an update, puts them all in the body.
void DocumentLibraryFilingJournal::withExclusiveAccess(const std::function<void()>& body) {
    store_.withExclusiveFilingAccess(body);
}

void DocumentLibraryFilingJournal::append(const engine::FilingOperation& operation) {
    const auto state = storedState(operation.state);
    const auto createdAt = support::Date::now();
    const auto updatedAt = support::Date::now();
    // A new operation starts with its source retained; only appending a move step clears that
    // flag.
    FilingOperation stored(operation.id, kDocumentFilingKind, state, operation.sourceURL, operation.sourceFingerprint,
                           true, operation.expectedStepCount, createdAt, updatedAt, operation.failure);
    stored.sourceFolderIdentity = operation.sourceFolderIdentity;
    stored.sourceFileStamp = operation.sourceFileStamp;
    stored.sourceFileGeneration = operation.sourceFileGeneration;
    store_.saveFilingOperation(stored);
}

// Only state, step count, failure and the update time change. Source URL, fingerprint and
// identities keep the values given at append, even if the passed operation differs, and
// retainSource survives because the record is loaded first. An unknown id throws and creates
// nothing.
void DocumentLibraryFilingJournal::update(const engine::FilingOperation& operation) {
    auto stored = store_.filingOperation(operation.id);
    if (!stored) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
    stored->state = storedState(operation.state);
    stored->expectedStepCount = operation.expectedStepCount;
    stored->failure = operation.failure;
    stored->updatedAt = support::Date::now();
    store_.saveFilingOperation(*stored);
}

std::optional<engine::FilingOperation> DocumentLibraryFilingJournal::operation(const support::UUID& id) {
    auto stored = store_.filingOperation(id);
    if (!stored) return std::nullopt;
    return makeEngineOperation(*stored);
}

void DocumentLibraryFilingJournal::append(const engine::FilingStep& step) {
    // The step is saved before the operation is touched, so the source is never marked as given up
    // without a stored move step to account for it.
    store_.saveFilingStep(makeStoredStep(step));
    if (step.kind != engine::FilingStepKind::move) return;
    // The move is journalled: from now on the source does not stay. A
    // failure here leaves the step stored and retainSource still true.
    auto operation = store_.filingOperation(step.operationID);
    // With no stored operation there is no flag to clear; the step saved above remains.
    if (!operation) return;
    operation->retainSource = false;
    operation->updatedAt = support::Date::now();
    store_.saveFilingOperation(*operation);
}

// The step is looked up among those of its operationID, so an id stored under another operation
// counts as missing and throws.
void DocumentLibraryFilingJournal::update(const engine::FilingStep& step) {
    std::optional<FilingOperationStep> stored;
    for (auto& candidate : store_.filingSteps(step.operationID)) {
        if (candidate.id == step.id) {
            stored = std::move(candidate);
            break;
        }
    }
    if (!stored) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
    // From here the passed step replaces the stored values, including with absent ones: a step
    // passed without its preparedURL erases the stored one. Pass a complete step, for example one
    // obtained from steps() and then changed. Ordinal, kind, source and destination URLs, expected
    // fingerprint and creation time are left as appended.
    stored->state = storedState(step.state);
    stored->preparedURL = step.preparedURL;  // as passed, not standardized
    stored->preparedFingerprint = step.preparedFingerprint;
    stored->preparedFileIdentity = step.preparedFileIdentity;
    stored->undoQuarantineURL = step.undoQuarantineURL;
    stored->undoQuarantineFingerprint = step.undoQuarantineFingerprint;
    stored->undoQuarantineFileIdentity = step.undoQuarantineFileIdentity;
    stored->observedFingerprint = step.observedFingerprint;
    stored->ownershipToken = step.ownershipToken;
    stored->publishedFileIdentity = step.publishedFileIdentity;
    stored->destinationFolderIdentity = step.destinationFolderIdentity;
    stored->failure = step.failure;
    stored->updatedAt = support::Date::now();
    store_.saveFilingStep(*stored);
}

// Keeps the order in which the store returns the steps; nothing is sorted by ordinal here. One
// step whose kind or state the engine does not know fails the whole call, so a caller never gets a
// shortened list.
std::vector<engine::FilingStep> DocumentLibraryFilingJournal::steps(const support::UUID& operationID) {
    std::vector<engine::FilingStep> steps;
    for (const auto& stored : store_.filingSteps(operationID)) steps.push_back(makeEngineStep(stored));
    return steps;
}

}  // namespace document_library
