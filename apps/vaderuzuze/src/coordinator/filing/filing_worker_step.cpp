#include "coordinator/filing/filing_worker_step.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "coordinator/filing/automatic_recheck.hpp"
#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/filing_target_validation.hpp"
#include "coordinator/filing/filing_working_folder.hpp"
#include "coordinator/filing/in_flight_filings.hpp"
#include "coordinator/filing/stopped_answer.hpp"
#include "coordinator/filing/stored_item_check.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/reading/document_size_limit.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"
#include "media_compression/pdf_compression_settings.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;

[[noreturn]] void sourceChanged() {
    throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
}

// Each folder with the name appended. A name that leads out of its folder
// (through a link on the way) or onto the document itself is refused.
std::vector<support::FileURL> targetsOf(const FilingRequest& request) {
    std::vector<support::FileURL> targets;
    const std::string source = request.item.sourceURL.standardized().path();
    for (const auto& folder : request.destinations) {
        const support::FileURL target = folder.appendingPathComponent(request.name).standardized();
        const std::string parent = target.deletingLastPathComponent().path();
        if (target.path() == source || support::resolvingSymlinks(parent) != parent)
            throw support::cocoaError(support::CocoaCode::fileWriteInvalidFileName);
        targets.push_back(target);
    }
    return targets;
}

// The working copy the copies file instead of the document, or none when
// the engine kept the original's bytes.
std::optional<document_filing::FilingPreparedCompression> compressedWorkingCopy(
    const FilingWorkerContext& context, const FilingRequest& request, FilingWorkingFolder& folder) {
    folder.create();
    const auto processor = context.compressionProcessors(context.compressionNamespace);
    const media_compression::PDFCompressionSettings settings{media_compression::PDFCompressionMode::automatic, true,
                                                             "_compressed"};
    auto result = processor->compressPDF(request.item.sourceURL, settings, folder.url());
    if (result.keptOriginal()) return std::nullopt;
    return document_filing::FilingPreparedCompression(request.item.sourceURL, std::move(result));
}

LibraryItem withIntent(LibraryItem item, const FilingRequest& request, const support::UUID& operationID) {
    item.proposedName = request.name;
    const auto& previous = item.filingProposal;
    item.filingProposal = document_library::LibraryFilingProposal(
        request.destinations, request.retainSource, request.compression,
        previous ? previous->profileID : std::nullopt, previous ? previous->providerLabel : std::nullopt,
        previous ? previous->contextLabel : std::nullopt, request.automatic);
    item.operationID = operationID;
    item.state = LibraryItemState::waiting;
    item.reason = std::string(kFilingInProgressReason);
    return item;
}

// The operation's state as the journal holds it: a write that failed after
// the journal recorded the last step (the compressed copy's removal, a
// later update) makes the engine answer failed for a filing that is done.
// A completed answer stands without a read; none where the journal cannot
// be read, or holds no such operation.
std::optional<document_filing::FilingOperationState> journalledState(document_filing::FilingJournal& journal,
                                                                     const document_filing::FilingResult& result) {
    if (result.state == document_filing::FilingOperationState::completed) return result.state;
    try {
        std::optional<document_filing::FilingOperation> stored;
        journal.withExclusiveAccess([&] { stored = journal.operation(result.operationID); });
        if (stored) return stored->state;
    } catch (...) {
    }
    return std::nullopt;
}

// What a filing that did not complete answers, the engine having
// returned: the sentence of the state the journal holds (the engine's
// where it cannot be read), or what stopped it. The library's failure
// stopped it, not source or target, also where the journal holds it
// failed (the library refused its first records): said as such. Only a
// partial filing, whose step failed for its own cause before the library
// failed to record the rest, is said as the journal holds it.
std::string unfinishedAnswer(const std::optional<document_filing::FilingOperationState>& held,
                             const document_filing::FilingResult& result) {
    if (const std::optional<std::string> stopped = stoppedAnswer(kFilingFailurePrefix, held, result)) return *stopped;
    if (FilingFailureMessage::libraryDatabaseReason(result.cause) &&
        held != document_filing::FilingOperationState::partial)
        return std::string(kFilingFailurePrefix) + FilingFailureMessage::describe(result.cause);
    return filingStateSentence(held.value_or(result.state));
}

bool isMissing(const support::FileURL& source) {
    struct stat status {};
    return ::lstat(source.path().c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A document gone from its place is named as gone, not as changed: the
// checks before the engine see a missing file as a changed one.
template <typename Check>
auto namingMissingSource(const support::FileURL& source, Check check) {
    try {
        return check();
    } catch (const file_renaming::RenameFailure& failure) {
        if (failure.kind() == file_renaming::RenameFailure::Kind::sourceChanged && isMissing(source))
            throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceMissing);
        throw;
    } catch (const support::Error& error) {
        if (error.domain() == support::kCocoaErrorDomain && isMissing(source))
            throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceMissing);
        throw;
    }
}

void reach(const FilingWorkerContext& context, FilingStepPoint point) {
    if (context.stepHook && *context.stepHook) (*context.stepHook)(point);
}

// What the checks before the engine proved: the item as stored and still
// holding the bytes seen, the targets, and the plan over those bytes.
struct ProvenFiling {
    LibraryItem item;
    std::vector<support::FileURL> targets;
    document_filing::FilingPlan plan;
};

ProvenFiling provenFiling(const FilingWorkerContext& context, const FilingRequest& request,
                          FilingWorkingFolder& workingFolder);

}  // namespace

FilingOutcome fileOnWorker(const FilingWorkerContext& context, const FilingRequest& request) {
    auto& store = *context.store;
    // Only before the engine: once it ran, the document may be gone because
    // the filing moved it.
    FilingWorkingFolder workingFolder;
    ProvenFiling proven = namingMissingSource(request.item.sourceURL,
                                              [&] { return provenFiling(context, request, workingFolder); });
    const document_filing::FilingPlan& plan = proven.plan;

    LibraryItem item = withIntent(std::move(proven.item), request, plan.id());
    context.inFlight->recordIntent(plan.id(), [&] { store.saveItem(item); });
    struct Landing {
        InFlightFilings& inFlight;
        support::UUID id;
        ~Landing() { inFlight.forget(id); }
    } landing{*context.inFlight, plan.id()};
    reach(context, FilingStepPoint::intentSaved);

    const std::shared_ptr<document_filing::FilingJournal> journal =
        context.journal ? context.journal(store)
                        : std::make_shared<document_library::DocumentLibraryFilingJournal>(store);
    document_filing::DocumentFiler filer(journal);
    filer.crashInjector = context.crashInjector;
    const document_filing::FilingResult result = filer.execute(plan);
    reach(context, FilingStepPoint::engineReturned);

    const std::optional<document_filing::FilingOperationState> held = journalledState(*journal, result);
    const document_filing::FilingOperationState state = held.value_or(result.state);
    const bool completed = state == document_filing::FilingOperationState::completed;
    const std::string answer = completed ? filedReason(request.automatic, proven.targets) : unfinishedAnswer(held, result);
    item.state = completed ? LibraryItemState::completed : LibraryItemState::waiting;
    // What stopped the filing is its reason too, never a sentence of the
    // filing running while nothing runs.
    item.reason = answer;
    // The journal holds the outcome already: a save that fails does not make
    // it a failure. It is tried once more; failing again, the item keeps its
    // intent until the reload's recovery repairs it from the journal.
    try {
        context.inFlight->recordOutcome(plan.id(), [&] {
            try {
                store.saveItem(item);
            } catch (...) {
                store.saveItem(item);
            }
        });
    } catch (...) {
    }
    return {completed, answer};
}

namespace {

ProvenFiling provenFiling(const FilingWorkerContext& context, const FilingRequest& request,
                          FilingWorkingFolder& workingFolder) {
    auto& store = *context.store;
    const LibraryItem& seen = request.item;

    const LibraryItem stored = checkedStoredItem(store, seen);
    const ObservedPDF observed = InboxInventory::current(stored.sourceURL);
    if (request.automatic && (stored.stamp != seen.stamp || observed.stamp != seen.stamp)) sourceChanged();
    std::optional<LibraryItem> current = InboxCoordinator::preservingUnchangedContent(stored, observed);
    if (!current || !current->fingerprint) sourceChanged();
    if (request.automatic)
        recheckAutomaticFiling(store, *current,
                               {request.name, request.destinations, request.retainSource, request.compression},
                               context.recognizers);

    if (const auto problem =
            FilingTargetValidation::problem(seen.sourceURL, request.name, request.destinations, request.retainSource))
        throw filingMessageError(*problem);
    std::vector<support::FileURL> targets = targetsOf(request);

    std::optional<document_filing::FilingPreparedCompression> compression;
    // A single move has nothing to copy the working copy to.
    if (request.compression && (request.retainSource || targets.size() >= 2))
        compression = compressedWorkingCopy(context, request, workingFolder);

    std::vector<support::FileURL> copies = targets;
    std::optional<support::FileURL> move;
    if (!request.retainSource) {
        move = copies.back();
        copies.pop_back();
    }
    // The plan hashes the document again: a file put in its place since
    // the fingerprint was taken is refused by its size first.
    refuseOversizedDocument(InboxInventory::current(seen.sourceURL).byteCount);
    document_filing::FilingPlan plan(support::UUID::random(), seen.sourceURL, copies, move,
                                     std::move(compression));
    if (plan.sourceFingerprint() != current->fingerprint->digest) sourceChanged();
    return {std::move(*current), std::move(targets), std::move(plan)};
}

}  // namespace

}  // namespace vaderuzuze
