// The scan pass: the inbox's main loop. One pass reloads the library,
// inventories each selected folder, notes what it found, records the first
// baseline of an inbox folder, hands every listed file to the per-file
// rules, marks what vanished from a completely inventoried folder and ends
// with a reload, the status line and, while files still settle, a follow-up.
//
// Every blocking step runs on the worker. After each suspension the pass
// compares the scan generation and, once stop() raised it, ends without a
// further write, status line or note ("stops quietly").
#include <algorithm>
#include <exception>
#include <utility>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/scan_pass_state.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "document_library/document_library_store.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryRootRole;
using file_renaming::RenameJournalEntry;
using file_renaming::RenameJournalState;

// What a folder's inventory leaves out: every excluded path of every
// watched folder, and every other watched folder inside this one, so that
// a nested folder is inventoried only as itself.
std::vector<support::FileURL> exclusionsFor(const document_library::LibraryRoot& folder,
                                            const std::vector<document_library::LibraryRoot>& roots) {
    std::vector<support::FileURL> exclusions;
    for (const auto& root : roots)
        exclusions.insert(exclusions.end(), root.excludedPaths.begin(), root.excludedPaths.end());
    const std::string folderPath = support::standardizedPath(folder.url.path());
    for (const auto& root : roots) {
        if (root.id == folder.id) continue;
        if (support::hasComponentPrefix(folderPath, support::standardizedPath(root.url.path())))
            exclusions.push_back(root.url);
    }
    return exclusions;
}

}  // namespace

// ---- The pass's own state

void InboxCoordinator::ScanPass::rememberItems(std::shared_ptr<const LibraryItemList> items) {
    itemsSnapshot_ = std::move(items);
    firstItemBySource_.clear();
    const auto& list = *itemsSnapshot_;
    firstItemBySource_.reserve(list.size());
    for (std::size_t index = 0; index < list.size(); ++index)
        firstItemBySource_.emplace(sourceKey(list[index].sourceURL), index);
}

std::optional<InboxCoordinator::LibraryItem> InboxCoordinator::ScanPass::existingItem(
    const support::FileURL& url) const {
    const auto found = firstItemBySource_.find(sourceKey(url));
    if (found == firstItemBySource_.end()) return std::nullopt;
    return (*itemsSnapshot_)[found->second];
}

void InboxCoordinator::ScanPass::rememberCompletedRenames(std::vector<RenameJournalEntry> entries) {
    completedRenames = std::move(entries);
    lastRenameByDestination_.clear();
    for (std::size_t index = 0; index < completedRenames.size(); ++index)
        lastRenameByDestination_[completedRenames[index].destinationURL.standardized().absoluteString()] = index;
}

const RenameJournalEntry* InboxCoordinator::ScanPass::lastCompletedRenameTo(
    const support::FileURL& url) const {
    const auto found = lastRenameByDestination_.find(url.absoluteString());
    return found == lastRenameByDestination_.end() ? nullptr : &completedRenames[found->second];
}

void InboxCoordinator::setScanStepHook(ScanStepHook hook) {
    scanStepHook_ = std::make_shared<const ScanStepHook>(std::move(hook));
}

// ---- The pass

QCoro::Task<> InboxCoordinator::refresh(support::Date now, bool includeArchives, PassCause cause) {
    if (!store_) {
        // The library a start could not open comes back with the start
        // the check runs, watching and the full pass included.
        if (libraryUnopened_) co_await start();
        co_return;
    }
    ScanPass pass(now, includeArchives, scanGeneration_, baselineToken_, store_, scanStepHook_);
    OperationSequence operation(*this);
    if (!operation) {
        // The running operation's finish step starts one full pass later.
        pendingRefresh_ = true;
        co_return;
    }
    state_.setIsScanning(true);
    lastPassLeftovers_ = {};

    bool reachedEnd = false;
    std::exception_ptr failure;
    try {
        const bool ranToEnd = co_await runScanPass(pass);
        reachedEnd = ranToEnd;
    } catch (...) {
        failure = std::current_exception();
    }

    if (scanGeneration_ == pass.generation) {
        if (failure) {
            // Behind a refusal the pass most often fails on what refused:
            // the refusal said it already, with what the user asked for.
            state_.setStatus(scan_texts::kPassFailedPrefix + localizedDescription(failure),
                             cause == PassCause::behindAnswer ? StatusLineKind::ownPassCounts
                                                              : StatusLineKind::notice);
        } else if (reachedEnd) {
            state_.setStatus(scan_texts::statusLine(actionableCount(), waitingCount()),
                             cause == PassCause::asked ? StatusLineKind::notice : StatusLineKind::ownPassCounts);
            lastPassLeftovers_ = pass.leftovers;
            // Paused watching leaves unsettled files to the next pass that
            // someone asks for.
            if (pass.leftovers.any() && observer_) scheduleSettleFollowUp(pass.generation);
        }
    }
    state_.setIsScanning(false);
}

// True when the pass got through its closing reload in its own generation;
// false when it stopped quietly (a pause, or a pending user decision).
// Throws what ends the whole pass: the opening and closing reloads and the
// loading of the completed renames and filing steps.
QCoro::Task<bool> InboxCoordinator::runScanPass(ScanPass& pass) {
    co_await reload(pass.generation);
    if (scanGeneration_ != pass.generation) co_return false;
    pass.rememberItems(state_.sharedItems());

    auto loadRenames = [store = pass.store] {
        std::vector<RenameJournalEntry> completed;
        for (auto& entry : store->journal().load())
            if (entry.state == RenameJournalState::completed) completed.push_back(std::move(entry));
        return completed;
    };
    auto completedRenames = co_await onInboxWorker(loadRenames);
    pass.rememberCompletedRenames(std::move(completedRenames));

    auto loadSteps = [store = pass.store] {
        return std::make_shared<const StepsByDestination>(completedFilingStepsByDestination(*store));
    };
    auto stepsByDestination = co_await onInboxWorker(loadSteps);
    pass.stepsByDestination = std::move(stepsByDestination);

    // The folders and their settings as the opening reload left them; a
    // reload later in the pass changes neither.
    std::vector<LibraryRoot> folders;
    std::copy_if(state_.roots().begin(), state_.roots().end(), std::back_inserter(folders),
                 [](const LibraryRoot& root) { return root.enabled; });
    std::stable_sort(folders.begin(), folders.end(), &InboxCoordinator::rootOrder);

    for (const auto& folder : folders) {
        if (scanGeneration_ != pass.generation) co_return false;
        if (folder.role == LibraryRootRole::archive && !archiveFolderIsDue(folder, pass)) continue;
        const ScanFlow flow = co_await scanFolder(pass, folder);
        if (flow == ScanFlow::stop) co_return false;
    }

    if (scanGeneration_ != pass.generation) co_return false;
    co_await reload(pass.generation);
    co_return scanGeneration_ == pass.generation;
}

// Automatic passes visit an archive folder only until it had one complete
// inventory in this run, and after that only when its interval (at least a
// minute) has passed; a folder without interval waits for a full pass.
bool InboxCoordinator::archiveFolderIsDue(const LibraryRoot& folder, const ScanPass& pass) const {
    if (pass.includeArchives) return true;
    const auto last = lastArchiveScan_.find(folder.id);
    if (last == lastArchiveScan_.end()) return true;
    if (!folder.schedule.archiveIntervalSeconds) return false;
    const double elapsed = pass.now.secondsSinceReferenceDate - last->second.secondsSinceReferenceDate;
    return elapsed >= std::max(*folder.schedule.archiveIntervalSeconds, 60.0);
}

// A failure inside the folder ends only the folder: it gets the note
// "Nicht verfügbar: ..." instead of its count, keeps its items as they are
// and is not handed to the vanished-file marking; the pass goes on.
QCoro::Task<InboxCoordinator::ScanFlow> InboxCoordinator::scanFolder(ScanPass& pass,
                                                                    const LibraryRoot& folder) {
    std::exception_ptr failure;
    try {
        auto inventory = [url = folder.url, exclusions = exclusionsFor(folder, state_.roots())] {
            return InboxInventory::scan(url, exclusions);
        };
        const InboxInventoryResult result = co_await onInboxWorker(inventory);
        if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;

        // Only a complete inventory counts as the folder's scan: an
        // incomplete one leaves it due for the next automatic pass.
        if (folder.role == LibraryRootRole::archive && result.complete)
            lastArchiveScan_[folder.id] = pass.now;

        if (folder.role == LibraryRootRole::inbox && !folder.baselineCompletedAt) {
            auto baseline = [folder, result, now = pass.now, store = pass.store, token = pass.token,
                             hook = pass.hook] {
                recordInboxBaseline(folder, result, now, *store, *token, [&hook] {
                    if (hook && *hook) (*hook)(ScanStep::baselineItemWritten);
                });
            };
            co_await onInboxWorker(baseline);
            co_await reload(pass.generation);
            if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;
            pass.rememberItems(state_.sharedItems());
        }

        state_.setRootNote(folder.id, scan_texts::folderNote(result));

        for (const auto& file : result.files) {
            const ScanFlow flow = co_await handleListedFile(pass, folder, file);
            if (flow == ScanFlow::stop) co_return ScanFlow::stop;
        }
        if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;

        // Every listed file counts as found, whatever the rules did with it;
        // an incomplete inventory proves nothing about the missing ones.
        if (result.complete) {
            std::set<support::FileURL> found;
            for (const auto& file : result.files) found.insert(file.url);
            auto marking = markUnavailable(folder, std::move(found), pass.generation);
            co_await marking;
        }
        co_return ScanFlow::goOn;
    } catch (...) {
        failure = std::current_exception();
    }
    if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;
    state_.setRootNote(folder.id, scan_texts::kFolderFailedPrefix + localizedDescription(failure));
    co_return ScanFlow::goOn;
}

}  // namespace vaderuzuze
