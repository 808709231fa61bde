#pragma once
// The application's one model of watched folders and inbox items. Every
// member lives on the main thread; every operation of the inbox (scanning,
// import, filing, analysis, folder and profile edits) is a member of this
// one object, spread over several source files by concern. Screens read the
// published state and call operations; only operations write the state.
//
// Operations are coroutines that keep `this` across their suspensions: the
// coordinator must outlive every operation it started (the application
// keeps it until the process ends).
//
// Two faults of GCC 12's coroutines shape the code of every operation:
// a co_await inside an if or while condition can resume a destroyed frame,
// and a closure or braced temporary inside a co_await expression is
// destroyed twice. So results of co_await are bound to a local first, and
// closures are named before they are handed to a coroutine.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coordinator/copies/exact_copies.hpp"
#include "coordinator/copies/exact_copy_candidate.hpp"
#include "coordinator/filing/filing_worker_step.hpp"
#include "coordinator/filing/operation_history.hpp"
#include "coordinator/filing/pdf_compression_processor_factory.hpp"
#include "coordinator/folders/watched_folder_editing.hpp"
#include "coordinator/importing/manual_import.hpp"
#include "coordinator/items/item_actions.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/task_handle.hpp"
#include "coordinator/profiles/profile_editing.hpp"
#include "coordinator/state/published_state.hpp"
#include "coordinator/watching/watch_environment.hpp"
#include "document_library/exact_copy_confirmation.hpp"
#include "document_library/filing_operation.hpp"
#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze::archive_listing {
class ListingMemo;
}

namespace codex_inference {
struct InvoiceAnalysis;
class InvoiceAnalysisProvider;
}

namespace vaderuzuze {

class GmailSourceService;
class InFlightFilings;
class InboxObserver;
class WakeSource;
class WatchTimer;
struct ObservedPDF;
struct InboxInventoryResult;

// Guards the first-scan baseline writes of one period of watching: a write
// happens only under `lock` and only while `active` is set. stop() clears
// `active` and installs a fresh token.
class InboxBaselineToken final {
public:
    std::mutex lock;
    bool active = true;
};

class InboxCoordinator final : public QObject, private OperationHost {
    Q_OBJECT

public:
    using LibraryRoot = document_library::LibraryRoot;
    using LibraryItem = document_library::LibraryItem;
    using LibraryItemList = document_library::LibraryItemList;
    using FilingProfile = document_library::FilingProfile;
    using ExactCopyConfirmation = document_library::ExactCopyConfirmation;
    using Store = document_library::DocumentLibraryStore;

    // The user-defaults key of the acknowledged completions.
    static constexpr const char* kSeenCompletionsKey = "Vaderuzuze.seenCompletions";
    // The compression engine's private namespace of the application's own
    // coordinator. A coordinator that must not share it (a test, a
    // developer tool's run) is handed a namespace of its own.
    static constexpr const char* kCompressionNamespace = "Vaderuzuze-PDFCompression-v1";

    // Reads the acknowledged completions from the settings; does nothing
    // else and cannot fail. Without a store it will open the default library
    // on start() and searches the default document folders for archive
    // folders; with one it searches only the given folders.
    explicit InboxCoordinator(
        std::shared_ptr<Store> store = nullptr,
        std::optional<std::vector<support::FileURL>> archiveDiscoveryRoots = std::nullopt,
        std::string compressionNamespace = kCompressionNamespace, QObject* parent = nullptr);
    // Releases the members and nothing else; an orderly end is stop().
    ~InboxCoordinator() override;

    // ---- Published state (each change signal below belongs to one member)
    const std::vector<LibraryRoot>& roots() const noexcept { return state_.roots(); }
    const LibraryItemList& items() const noexcept { return state_.items(); }
    // The published list itself: a later reload publishes a new list (the
    // same one again when no row changed) and leaves this one as it is.
    const std::shared_ptr<const LibraryItemList>& sharedItems() const noexcept {
        return state_.sharedItems();
    }
    const std::set<std::string>& seenCompletions() const noexcept { return state_.seenCompletions(); }
    const std::vector<FilingProfile>& profiles() const noexcept { return state_.profiles(); }
    const std::vector<ExactCopyConfirmation>& exactCopies() const noexcept { return state_.exactCopies(); }
    const std::set<std::string>& attemptedAnalyses() const noexcept { return attemptedAnalyses_; }
    const std::optional<TaskHandle>& analysisTask() const noexcept { return analysisTask_; }
    const std::set<std::string>& attemptedRoutines() const noexcept { return attemptedRoutines_; }
    const std::map<support::UUID, support::Date>& lastArchiveScan() const noexcept {
        return lastArchiveScan_;
    }
    const std::string& status() const noexcept { return state_.status(); }
    std::uint64_t statusWrites() const noexcept { return state_.statusWrites(); }
    // The paths the status line's own paths stand beside (the targets of
    // the operation it speaks of), for a screen that shortens them.
    const std::vector<std::string>& statusKindredPaths() const noexcept { return state_.statusKindredPaths(); }
    // The filing operation the status line's answer speaks of, if one.
    const std::optional<support::UUID>& statusOperation() const noexcept { return state_.statusOperation(); }
    // The one published member a screen may write (main thread): a screen's
    // own outcome line, with the other targets of the operation whose
    // file it names. Notifies only on a change, like every status write.
    void setStatus(std::string status, std::vector<std::string> kindredPaths = {}) {
        state_.setStatus(std::move(status), std::move(kindredPaths));
    }
    bool busy() const noexcept { return state_.busy(); }
    bool isScanning() const noexcept { return state_.isScanning(); }
    const std::set<support::UUID>& pendingDecisions() const noexcept { return state_.pendingDecisions(); }
    const std::optional<support::UUID>& decisionOwner() const noexcept { return decisionOwner_; }
    const std::map<support::UUID, std::string>& filingErrors() const noexcept { return state_.filingErrors(); }
    std::size_t idleWaiterCount() const noexcept { return idleWaiters_.size(); }
    const std::map<support::UUID, std::string>& rootNotes() const noexcept { return state_.rootNotes(); }
    std::int64_t scanGeneration() const noexcept { return scanGeneration_; }
    const std::shared_ptr<InboxBaselineToken>& baselineToken() const noexcept { return baselineToken_; }
    const std::shared_ptr<Store>& store() const noexcept { return store_; }
    bool pendingRefresh() const noexcept { return pendingRefresh_; }
    const std::optional<std::int64_t>& startingGeneration() const noexcept { return startingGeneration_; }
    // Watching is active exactly while the file-system observer exists.
    bool isWatching() const noexcept { return observer_ != nullptr; }
    const std::vector<support::FileURL>& archiveDiscoveryRoots() const noexcept {
        return archiveDiscoveryRoots_;
    }
    const std::string& compressionNamespace() const noexcept { return compressionNamespace_; }

    // ---- Counts (each changes with items; see the count signals)
    int actionableCount() const { return state_.actionableCount(); }
    int waitingCount() const { return state_.waitingCount(); }
    int completedCount() const { return state_.completedCount(); }
    int unseenCompletedCount() const { return state_.unseenCompletedCount(); }
    // The upper-case text of the item's filing operation, else of its own id.
    static std::string completionKey(const LibraryItem& item);
    // A ready or review item of a watched archive folder.
    bool isArchiveReview(const LibraryItem& item) const;
    int archiveReviewCount() const { return state_.archiveReviewCount(); }

    // ---- Decision slot (the operation guard is OperationSequence)
    // True: the caller holds the slot for item id and must release it.
    // False: a decision for id already waits or runs, or the caller was
    // cancelled while it waited; it holds nothing.
    QCoro::Task<bool> waitForDecisionSlot(support::UUID id, CancellationFlag cancellation = {});
    void releaseDecisionSlot(support::UUID id);

    // ---- Completions and scan order
    // Marks every completed item as seen and writes the whole set back.
    void acknowledgeCompletions();
    // The order in which a scan visits folders: inbox folders first, by
    // priority, deeper paths first, then by path bytes.
    static bool rootOrder(const LibraryRoot& lhs, const LibraryRoot& rhs);

    // ---- Scan pass
    // One pass over the enabled watched folders, with `now` as the one clock
    // reading of the whole pass: folder notes, the first-scan baseline,
    // settling and intake of new files, the vanished-file marking, the
    // status line and the settle follow-up. Never throws; a request while
    // busy only marks a deferred pass. The counts of a pass the coordinator
    // runs on its own leave an answer standing in the status line, and so
    // does the pass an action sets off after its answer (behindAnswer),
    // failed or not. Where the last start could not open the library, it
    // starts again instead.
    enum class PassCause { asked, own, behindAnswer };
    QCoro::Task<> refresh(support::Date now, bool includeArchives, PassCause cause = PassCause::asked);
    // The intake of one settled file, on the worker: proves the file
    // unchanged around fingerprinting and reading it (text layer only) and
    // builds a fresh item, ready or review, or waiting "Nicht gelesen: ..."
    // when reading failed. Only the identifier comes from an existing item.
    // Never throws. The recognizers are never asked for (no OCR on the way
    // in) and are handed on only so that every reading of the inbox uses
    // the same engine; afterFingerprint runs between hashing and reading.
    static LibraryItem takeInSettledFile(const ObservedPDF& file, const LibraryRoot& folder,
                                         std::optional<support::UUID> existingID,
                                         const std::vector<FilingProfile>& profiles,
                                         const LibraryItemList& items,
                                         const std::vector<LibraryRoot>& roots,
                                         const std::vector<support::FileURL>& discoveryRoots,
                                         const document_workflow::TextRecognizerFactory& recognizers = {},
                                         const std::function<void()>& afterFingerprint = {});
    // What the last pass left for a later pass: files that had not settled,
    // and settled files held back by the limit of new files per pass;
    // nothing when it did not run to its end. Runs that want every file
    // taken in read it.
    struct ScanLeftovers {
        bool unsettled = false;
        bool heldBack = false;
        bool any() const noexcept { return unsettled || heldBack; }
    };
    const ScanLeftovers& lastPassLeftovers() const noexcept { return lastPassLeftovers_; }
    // Points inside a pass where tests and crash runs step in. The hook runs
    // on the worker thread that made the step.
    enum class ScanStep {
        baselineItemWritten,
        waitingItemWritten,
        intakeFingerprinted,  // the intake hashed the file and has not read it yet
        intakeRead,           // the intake is done, its item not yet written
        intakeItemWritten,
    };
    using ScanStepHook = std::function<void(ScanStep)>;
    void setScanStepHook(ScanStepHook hook);

    // ---- Filing workflow and recovery
    // The only way the published lists are refreshed: on the worker, the
    // recovery of interrupted rename and filing operations, then the
    // watched folders, items, profiles and exact copies, published unless
    // a generation is given that stop() has left behind meanwhile. Does
    // nothing without a store; throws the recovery's or the library's
    // error and then publishes nothing. Writes no status line.
    QCoro::Task<> reload(std::optional<std::int64_t> generation);
    QCoro::Task<> runAuthorizedRoutine();
    // Files the item under `name` into each destination folder, in order;
    // without retainSource the last folder receives the document itself.
    // A manual call first waits for the decision slot. True only when the
    // filing completed and the reload after it succeeded; refusals return
    // false without a status line, failures end in the status line and
    // filingErrors. Never throws.
    QCoro::Task<bool> file(LibraryItem item, std::string name, std::vector<support::FileURL> destinations,
                           bool retainSource, bool compression, bool automatic);
    // Stores the name and folders the user edited as a manual proposal
    // (no profile, never filed automatically) and puts the item in review;
    // files nothing. Holds the decision slot like a filing. True when saved
    // and reloaded; refusals return false silently, failures end in the
    // status line and filingErrors. Never throws.
    QCoro::Task<bool> saveFilingProposal(LibraryItem item, std::string name,
                                         std::vector<support::FileURL> destinations, bool retainSource,
                                         bool compression);
    // Where tests and crash runs step into a filing, on the worker thread:
    // the coordinator's own two points, and the filing engine's crash points.
    void setFilingStepHook(FilingStepHook hook);
    void setFilingCrashInjector(FilingCrashInjector injector) { filingCrashInjector_ = std::move(injector); }
    // Where a compressed filing gets its compression engine: call it with
    // compressionNamespace(), on the worker, once per filing.
    const PDFCompressionProcessorFactory& compressionProcessorFactory() const noexcept {
        return compressionProcessorFactory_;
    }

    // Completed filing steps of every stored operation by the path of the
    // destination they wrote, in the order read. Blocking; throws the
    // store's errors.
    using StepsByDestination =
        std::map<std::string, std::vector<document_library::FilingOperationStep>>;
    static StepsByDestination completedFilingStepsByDestination(Store& store);
    // Whether the file is a copy the program itself published and nobody
    // changed since: its content matches a completed step's fingerprint and
    // it is still the very file (device and inode) the step published.
    // Reads the file; never throws.
    static bool isVerifiedPublishedOutput(const support::FileURL& url,
                                          const StepsByDestination& stepsByDestination);

    // ---- Proposals, profiles and analysis workflow
    // Where an AI analysis goes: a new back end for every analysis. Empty:
    // the agent's own adapter; tests hand in a fake.
    using AnalysisProviderFactory = std::function<std::shared_ptr<codex_inference::InvoiceAnalysisProvider>()>;
    // Starts an AI analysis of the item as analysisTask(), unless busy or
    // one runs already; `automatic` for the automatic turn's requests.
    void requestAnalysis(LibraryItem item, bool automatic);
    // One AI analysis of the item with that back end, stopped at its checks
    // by `cancellation`. Ends silently when the item may not be analysed
    // (busy, no store, an operation, no consenting folder, unreadable);
    // otherwise every outcome ends in the status line and the finish step.
    QCoro::Task<> analyzeInvoice(LibraryItem item,
                                 std::shared_ptr<codex_inference::InvoiceAnalysisProvider> provider,
                                 bool automatic, CancellationFlag cancellation = {});
    // The day the analyses count against, in the machine's current zone.
    std::string analysisDay() const;
    // Replaces the back end of later analyses (a developer tool's agent).
    void setAnalysisProviderFactory(AnalysisProviderFactory factory) {
        analysisProviderFactory_ = std::move(factory);
    }
    // Runs on the worker once an analysis's cache entry is saved and before
    // its item is (crash runs).
    void setAnalysisStepHook(std::function<void()> hook) { analysisStepHook_ = std::move(hook); }
    // Once at start, before watching: the stored open items without
    // proposal and destination get an archive destination where one is
    // found, unless their file changed since the items were published.
    // Returns at once while busy, without a store or without such items;
    // failures end in the status line.
    QCoro::Task<> discoverSavedArchiveDestinations();
    void runConsentedAnalysis();
    // May attach the one matching confirmed profile's proposal to a freshly
    // read item (destination, state, reason). Never throws.
    static void attachProfile(LibraryItem& item, const std::string& text, bool complete,
                              const std::vector<FilingProfile>& profiles,
                              const std::optional<std::string>& providerLabel);
    // A validated AI result as the item's proposal: always review, the
    // earlier proposal and destination gone; for an invoice with issuer
    // and date the name and reason from it and a profile match that never
    // counts the text as complete; otherwise the file's own name and a
    // sentence asking for a manual check. Never throws.
    static void applyAnalysis(const codex_inference::InvoiceAnalysis& analysis, LibraryItem& item,
                              const std::string& text, const std::vector<FilingProfile>& profiles);
    // Carries the previous item's cached AI result over to its rebuilt
    // version: nothing happens when the key no longer fits (another stamp
    // or content, no folder, consent withdrawn or renewed, no entry);
    // throws when the file changed since the rebuild (RenameFailure
    // sourceChanged), on store and reading errors and when the entry no
    // longer validates against the document's excerpt. The item changes
    // only when it succeeds. Blocking: worker thread only.
    static void restoreAnalysis(const LibraryItem& previous, LibraryItem& item, Store& store,
                                const std::vector<FilingProfile>& profiles,
                                const document_workflow::TextRecognizerFactory& recognizers = {});
    // The items the automatic analysis may consider, newest first: new
    // since watching began, not suppressed at their stamp, not analysed.
    // They point into `items` (the turn runs after every operation, so the
    // items are not copied).
    static std::vector<const LibraryItem*> automaticAnalysisCandidates(const LibraryItemList& items);
    // ---- Filing profiles, exact copies, profile drafts, local OCR
    // Stores the profile (an upsert on its id) once it passes the validity
    // rules, then reloads, re-checks the open items' proposals and reloads
    // again. True when all of that finished. Refused silently (false, no
    // status) while busy or without a store; an invalid profile or a
    // failure ends in the status line. Never throws.
    QCoro::Task<bool> saveFilingProfile(FilingProfile profile);
    // Removes the profile with the given one's id, then reloads, re-checks
    // and reloads like saving. No status line on success. Never throws.
    QCoro::Task<> removeFilingProfile(FilingProfile profile);
    // Rebuilds the open items whose proposal came from a profile, or that
    // have neither proposal nor destination, from their files (text layer
    // only), matches them against the stored profiles and stores them; a
    // cached AI result that still fits is kept. One worker call per item;
    // the first failing item ends it with that error. Runs inside a profile
    // save or removal, which holds busy; does nothing without a store.
    QCoro::Task<> recheckProfileProposals();
    // Every readable item's file with its fingerprint, taken while the
    // file's stamp held still; files that changed or could not be read are
    // left out. Runs beside other operations: neither checks nor sets busy,
    // writes no status. Never throws.
    QCoro::Task<std::vector<ExactCopyCandidate>> exactCopyCandidates();
    // Records that the two files are exact copies (same size and digest,
    // both unchanged while hashed). True when stored and reloaded; every
    // refusal and failure ends in the status line. Never throws.
    QCoro::Task<bool> confirmExactCopy(support::FileURL firstURL, support::FileURL secondURL);
    // An unsaved profile seeded from the reviewed item: its folder, the
    // given destinations and options, and the best provider name found
    // (the profile proposal's, the issuer in the text, a still valid cached
    // AI analysis, then the reviewed file name's provider part). None,
    // silently, while busy, without a store, for an item without a folder,
    // without destinations or unreadable; none with a status line when the
    // file changed or cannot be read. Never throws.
    QCoro::Task<std::optional<FilingProfile>> profileDraft(LibraryItem item,
                                                           std::vector<support::FileURL> destinations,
                                                           bool retainSource, bool compression,
                                                           std::optional<std::string> reviewedFilename);
    // The provider part of a reviewed name "<the text's only invoice date> -
    // <provider>.pdf", compared exactly; none for anything else.
    static std::optional<std::string> reviewedDisplayProvider(const std::optional<std::string>& name,
                                                              const std::string& text);
    // Reads the item's document again with local OCR of at most three pages
    // and replaces its record with a fresh name suggestion and profile
    // match (earlier AI, archive and filing proposals gone). Refused
    // silently while busy, without a store, for an item with an operation
    // or an unreadable one; otherwise ends in the status line. Not stopped
    // by stop(). Never throws.
    QCoro::Task<> recognizeText(LibraryItem item);

    // Proposes an archive folder for a read item without proposal and
    // destination, or leaves it unchanged. May read the file system (worker
    // only); never throws. Several items in a row may share the listings.
    static void attachArchiveDestination(LibraryItem& item, const LibraryItemList& items,
                                         const std::vector<LibraryRoot>& roots,
                                         const std::vector<support::FileURL>& discoveryRoots,
                                         archive_listing::ListingMemo* listings = nullptr);

    // ---- Item lifecycle: content revisions, readable content and retry,
    //      first-scan baseline and availability
    // How a document's content fingerprint is taken. Empty: the renaming
    // core's capture; tests wrap it to change the file while it is hashed.
    using FingerprintCapture =
        std::function<file_renaming::RenameFingerprint(const support::FileURL&)>;
    // The stored item moved onto the file's new stamp, with everything
    // attached to it kept, when the file still holds the content the item
    // was read from (same digest and size; a new inode does not count);
    // none when the content differs or the item has no fingerprint (then
    // the file is not opened). Throws the errors of reading the file, and
    // RenameFailure sourceChanged when the file changed while it was
    // hashed. Blocking: worker thread only.
    static std::optional<LibraryItem> preservingUnchangedContent(
        const LibraryItem& item, const ObservedPDF& observed, const FingerprintCapture& capture = {});

    // The watched folder (enabled or not, either role) whose path contains
    // the file and is the longest in characters; the first in `roots` on a
    // tie; none for a file outside every watched folder.
    static std::optional<LibraryRoot> deepestContainingRoot(const std::vector<LibraryRoot>& roots,
                                                            const support::FileURL& url);
    // The one rule whether the inbox may read a document at all: not below
    // any folder's exclusions, and its deepest watched folder enabled and
    // either an inbox or an archive with plausibility checks. A file in no
    // watched folder is readable only when no folder identifier is given.
    bool canReadContent(const support::FileURL& url, const std::optional<support::UUID>& rootID) const;
    // A waiting item without an operation whose document may be read.
    bool canRetry(const LibraryItem& item) const;
    // Reads a waiting item again at the user's request, once its file has
    // stayed unchanged for two seconds, without OCR. Never throws; the
    // outcome ends in the status line.
    QCoro::Task<> retry(LibraryItem item, CancellationFlag cancellation = {});

    // Records the PDFs already in an inbox folder at its first scan as
    // waiting items present at observation start, and stamps the folder's
    // baseline when the inventory was complete. Every store write happens
    // under the token's lock and only while it is active; CancellationError
    // otherwise. afterWrite runs after each item write, without the lock.
    // Blocking: worker thread only.
    static void recordInboxBaseline(const LibraryRoot& root, const InboxInventoryResult& scan,
                                    support::Date now, Store& store, InboxBaselineToken& token,
                                    const std::function<void()>& afterWrite = {});
    // After a complete inventory of the folder: its ready and review items
    // without an operation whose file was not found go back to waiting
    // without fingerprint. Ends quietly when the generation changes.
    QCoro::Task<> markUnavailable(LibraryRoot root, std::set<support::FileURL> found,
                                  std::int64_t generation);

    // ---- Watching lifecycle, manual import and item actions
    // The user-defaults key that lets the watch timer fetch mail.
    static constexpr const char* kBackgroundMailKey = "vaderuzuze.gmail.backgroundEnabled";
    // Opens the library when needed, switches watching on (observer, wake
    // signal, watch timer) and returns after the first full scan; returns at
    // once while watching or while a start of the same period runs.
    // Failures end in the status line.
    QCoro::Task<> start();
    // Switches watching off and makes the work of the stopped period stale:
    // no baseline write of it happens once this returns. Leaves a running
    // operation, the decision slot and the loaded state alone.
    void stop();
    // Stores one watched folder's settings (a new consent revision when the
    // folder is new or its consent changed), re-aims the observer and scans
    // everything. Dropped without a word while an operation runs.
    QCoro::Task<> saveRoot(LibraryRoot root);
    // Re-aims the observer at the enabled inbox folders and scans everything.
    QCoro::Task<> restartObservation();
    // Takes PDFs in where they lie, one after the other; stops at the first
    // failure that is not a failure to read one file's content.
    QCoro::Task<> importFiles(std::vector<support::FileURL> urls);
    // Whether the program may move or rename the item's own file.
    bool canModify(const LibraryItem& item) const;
    // Undoes the filing or rename operation that completed the item.
    QCoro::Task<> undo(LibraryItem item);
    // Stops watching the folder: its open items become ignored, the folder
    // record goes, watching restarts on the others.
    QCoro::Task<> removeRoot(LibraryRoot root);
    // Saves an item the user changed in a row, unless the stored one changed
    // meanwhile; true when saved.
    QCoro::Task<bool> persist(LibraryItem item);

    // ---- Filing workflow: actions on a stored filing operation
    // Each runs the filing engine on the operation, reloads (the reload
    // brings the item in line) and shows the outcome in the status line;
    // nothing while another operation runs. Never throw.
    QCoro::Task<> reconcileFiling(support::UUID operationID);
    QCoro::Task<> undoFiling(support::UUID operationID);
    // Closes a failed or blocked operation that provably changed nothing.
    QCoro::Task<> discardFiling(support::UUID operationID);
    enum class FilingAction { reconcile, undo, discard };

    // ---- Operation history
    // Every journalled operation, newest first; empty without a store or
    // when the library cannot be read (then the status line says why).
    // Runs beside other operations: no guard.
    QCoro::Task<std::vector<OperationHistoryRecord>> operationHistorySnapshot();
    // By the record's kind: a filing through its action; a rename reconcile
    // is a reload, without guard or status; legacy renames are shown only.
    QCoro::Task<> reconcileOperation(OperationHistoryRecord record);
    QCoro::Task<> undoOperation(OperationHistoryRecord record);
    // Moves a rename operation's files back through the rename journal,
    // refusing one whose paths run through a link. The inbox row's rename
    // undo (undo(item)) is another operation with texts of its own.
    QCoro::Task<> undoRename(support::UUID operationID);

    // ---- Gmail intake
    // One Gmail pass into the stored Gmail folder, once it proves to be a
    // usable inbox folder; the saved files are taken in once the coordinator
    // is idle. `force` for the user's request, unforced from the watch
    // timer. `cancellation` stops the pass and the wait for idle. Never
    // throws; every outcome ends in the status line.
    QCoro::Task<> fetchMail(bool force, CancellationFlag cancellation = {});

signals:
    void rootsChanged();
    void itemsChanged();
    void seenCompletionsChanged();
    void profilesChanged();
    void exactCopiesChanged();
    void statusChanged();
    void statusWritten();
    void busyChanged();
    void isScanningChanged();
    void pendingDecisionsChanged();
    void filingErrorsChanged();
    void rootNotesChanged();

    void actionableCountChanged();
    void waitingCountChanged();
    void completedCountChanged();
    void unseenCompletedCountChanged();
    void archiveReviewCountChanged();

private:
    friend class InboxCoordinatorTesting;
    friend class OperationSequence;

    // Ends every operation, run by OperationSequence only: clears busy,
    // wakes the parked decisions (in a later turn, in parking order) and,
    // when no decision is pending, starts the deferred full scan or else,
    // while watching, the automatic turn.
    void finishWork() override;
    // What the features' operations get of the coordinator.
    PublishedState& publishedState() noexcept override { return state_; }
    QCoro::Task<> reloadLibrary() override { return reload(std::nullopt); }

    // The published state: written only by operations (and the sequence
    // that frames them); its signals are forwarded as the coordinator's own.
    PublishedState state_;
    void forwardStateSignals();

    // Suspends the calling coroutine until the next finish step.
    struct IdleWaiter {
        InboxCoordinator* coordinator;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> caller) {
            coordinator->idleWaiters_.push_back(caller);
        }
        void await_resume() const noexcept {}
    };

    QCoro::Task<> runFilingAction(FilingAction action, support::UUID operationID);
    static QCoro::Task<> runDeferredScan(QPointer<InboxCoordinator> self, std::int64_t generation);
    static QCoro::Task<> runFollowUpTurn(QPointer<InboxCoordinator> self, std::int64_t generation);

    std::set<std::string> attemptedAnalyses_;
    std::optional<TaskHandle> analysisTask_;
    std::set<std::string> attemptedRoutines_;
    std::map<support::UUID, support::Date> lastArchiveScan_;
    std::optional<support::UUID> decisionOwner_;
    std::vector<std::coroutine_handle<>> idleWaiters_;
    std::int64_t scanGeneration_ = 0;
    std::shared_ptr<InboxBaselineToken> baselineToken_;
    std::shared_ptr<Store> store_;
    // Per file path: the stamp it was last seen with and since when.
    std::unordered_map<std::string, std::pair<std::string, support::Date>> settling_;
    bool pendingRefresh_ = false;
    std::optional<std::int64_t> startingGeneration_;
    // The last start could not open the library; a pass asked for then
    // runs the start again instead.
    bool libraryUnopened_ = false;
    std::shared_ptr<WatchTimer> timer_;
    std::optional<TaskHandle> settleTask_;
    std::optional<QMetaObject::Connection> wakeObserver_;
    std::unique_ptr<InboxObserver> observer_;
    std::vector<support::FileURL> archiveDiscoveryRoots_;
    std::string compressionNamespace_;
    PDFCompressionProcessorFactory compressionProcessorFactory_ = &makeApplicationPDFCompressionProcessor;
    // Shared with the reload's worker, which leaves these filings' items alone.
    std::shared_ptr<InFlightFilings> inFlightFilings_;
    std::shared_ptr<const FilingStepHook> filingStepHook_;
    FilingCrashInjector filingCrashInjector_;

    // Every reading of a document's text by the inbox gets its OCR engine
    // here. Empty: Tesseract; tests count the calls.
    document_workflow::TextRecognizerFactory textRecognizerFactory_;
    // How the recovery before a reload fingerprints a file. Empty: the
    // renaming core's capture; tests make single files unreadable.
    FingerprintCapture fingerprintCapture_;

    // The AI analysis's back end (empty: the agent's adapter) and clock
    // (empty: the system's); tests replace them.
    AnalysisProviderFactory analysisProviderFactory_;
    std::function<support::Date()> analysisClock_;
    std::function<void()> analysisStepHook_;
    static QCoro::Task<> runAnalysisTask(InboxCoordinator* self, LibraryItem item, bool automatic,
                                         CancellationFlag cancellation);

    // How often the finish step's automatic turn got past its checks; tests
    // read it to see that no automatic work ran while a decision waited.
    int followUpTurnsRun_ = 0;
    // How many reloads began; tests read it to see that a screen's action
    // reloaded nothing.
    int reloadsStarted_ = 0;
    // How many history snapshots began, and what runs on the worker before
    // one reads the library; tests count the loads of the history screen
    // and hold one open.
    int historySnapshotsStarted_ = 0;
    std::function<void()> historySnapshotHook_;

    // ---- Archive destinations
    // Proposes the folder for the item: a one-folder proposal that keeps
    // the original and is never filed automatically, in review, with
    // " · " and the reason appended.
    static void attach(const support::FileURL& directory, const std::string& reason, LibraryItem& item);

    // ---- Scan pass (its own state and steps)
    struct ScanPass;
    enum class ScanFlow { goOn, stop };
    QCoro::Task<bool> runScanPass(ScanPass& pass);
    QCoro::Task<ScanFlow> scanFolder(ScanPass& pass, const LibraryRoot& folder);
    QCoro::Task<ScanFlow> handleListedFile(ScanPass& pass, const LibraryRoot& folder,
                                           const ObservedPDF& file);
    QCoro::Task<ScanFlow> takeIn(ScanPass& pass, const LibraryRoot& folder, const ObservedPDF& file,
                                 const std::optional<LibraryItem>& existing);
    QCoro::Task<> saveDuringPass(ScanPass& pass, const LibraryItem& item,
                                 std::optional<ScanStep> step = std::nullopt);
    bool archiveFolderIsDue(const LibraryRoot& folder, const ScanPass& pass) const;
    void scheduleSettleFollowUp(std::int64_t generation);
    static QCoro::Task<> runSettleFollowUp(QPointer<InboxCoordinator> self, std::int64_t generation,
                                           CancellationFlag cancellation);

    ScanLeftovers lastPassLeftovers_;
    std::shared_ptr<const ScanStepHook> scanStepHook_;

    // ---- Watching lifecycle, manual import and item actions
    std::vector<support::FileURL> enabledInboxFolders() const;
    // The observer's and the wake signal's handlers: each starts a scan in a
    // later turn, unless watching stopped since `generation` began.
    void scheduleWatchScan(std::int64_t generation, bool includeArchives);
    static QCoro::Task<> runWatchScan(QPointer<InboxCoordinator> self, std::int64_t generation,
                                      bool includeArchives);
    static QCoro::Task<> runWatchTimer(QPointer<InboxCoordinator> self,
                                       std::shared_ptr<WatchTimer> timer);

    WatchEnvironment watchEnvironment_ = WatchEnvironment::standard();
    // The Gmail service of fetchMail; none: the application's shared one.
    GmailSourceService* gmailSource_ = nullptr;
    // Kept from the first start that got one; wakeObserver_ is the
    // coordinator's subscription to it while watching.
    std::unique_ptr<WakeSource> wakeSource_;

    // ---- Features that run their operations through this coordinator
    // Points the observer at the enabled inbox folders; nothing while not
    // watching.
    void reaimObserver();
    ItemActions itemActions_{*this, store_, textRecognizerFactory_,
                             [this](support::UUID id) { return undoFiling(id); }};
    ManualImport manualImport_{*this, store_, archiveDiscoveryRoots_, textRecognizerFactory_};
    ProfileEditing profileEditing_{*this, store_, textRecognizerFactory_};
    ExactCopies exactCopies_{*this, store_};
    WatchedFolderEditing watchedFolderEditing_{*this, store_, [this] { reaimObserver(); }, [this](bool keepAnswer) {
        return refresh(support::Date::now(), true, keepAnswer ? PassCause::behindAnswer : PassCause::asked);
    }};
};

}  // namespace vaderuzuze
