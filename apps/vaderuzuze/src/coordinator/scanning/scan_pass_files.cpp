// What a scan pass does with each listed file, in inventory order: pass
// over what was handled already, the program's own filing outputs and the
// unchanged results of completed renames; keep stored items in step with
// their files; record archive inventory without reading it; and let new or
// changed files settle (same stamp for 2 s, modified at least 2 s ago, or
// dated more than a minute ahead of the clock) before at most 20 of them
// per pass are taken in.
//
// A failing worker step throws to the folder loop, which ends the folder.
// Generation tests follow only the steps whose answer decides the file and
// the intake; the next file's turn tests again.
#include "coordinator/items/ignore_reason.hpp"
#include <string_view>
#include <utility>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/scanning/scan_pass_state.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_fingerprint.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryIgnoreReason;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;

constexpr double kSettleSeconds = 2.0;
constexpr int kNewFilesPerPass = 20;
// A modification time further ahead of the clock than this is a wrong
// clock (a camera, another computer, an archive unpacked with its stored
// times, a clock set back), not a write in progress: such a file settles by
// its unchanged stamp alone, instead of staying out of sight until then.
constexpr double kClockSkewSeconds = 60.0;

enum class Settling {
    settled,
    changing,  // its stamp has not yet stayed the same for the interval
    // Unchanged, but dated ahead of the clock when first seen (by at most
    // the skew), and the clock has not yet passed that time by the interval.
    aheadOfClock,
};

// Comparisons that cannot be made (a time that is no number) count as not
// settled.
Settling settlingOf(double unchangedFor, double age) {
    if (!(unchangedFor >= kSettleSeconds)) return Settling::changing;
    if (age >= kSettleSeconds || age < -kClockSkewSeconds) return Settling::settled;
    return Settling::aheadOfClock;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Both kinds replace whatever the existing item held; only the identifier
// and, for waiting items, the first sighting and the observation-start mark
// carry over.
LibraryItem archiveInventoryItem(const ObservedPDF& file, const LibraryRoot& folder,
                                 const std::optional<LibraryItem>& existing) {
    return LibraryItem(existing ? existing->id : support::UUID::random(), folder.id, file.url, file.stamp,
                       std::nullopt, file.url.lastPathComponent(), std::nullopt,
                       scan_texts::kArchiveInventoryReason, LibraryItemState::ignored, std::nullopt,
                       LibraryIgnoreReason::archiveInventory);
}

LibraryItem waitingItem(const ObservedPDF& file, const LibraryRoot& folder,
                        const std::optional<LibraryItem>& existing, bool sameStamp, support::Date now,
                        const std::string& reason) {
    std::optional<support::Date> firstSeenAt = now;
    bool presentAtObservationStart = false;
    if (existing && sameStamp) {
        firstSeenAt = existing->firstSeenAt;
        presentAtObservationStart = existing->presentAtObservationStart.value_or(true);
    } else if (existing) {
        // A file that was there when observation began keeps that mark
        // through changes for as long as it was never read.
        presentAtObservationStart =
            existing->fingerprint ? false : existing->presentAtObservationStart.value_or(true);
    }
    return LibraryItem(existing ? existing->id : support::UUID::random(), folder.id, file.url, file.stamp,
                       std::nullopt, file.url.lastPathComponent(), std::nullopt, reason, LibraryItemState::waiting,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, firstSeenAt, presentAtObservationStart);
}

}  // namespace

QCoro::Task<> InboxCoordinator::saveDuringPass(ScanPass& pass, const LibraryItem& item,
                                               std::optional<ScanStep> step) {
    auto save = [store = pass.store, item, step, hook = pass.hook] {
        store->saveItem(item);
        if (step && hook && *hook) (*hook)(*step);
    };
    co_await onInboxWorker(save);
}

QCoro::Task<InboxCoordinator::ScanFlow> InboxCoordinator::handleListedFile(ScanPass& pass,
                                                                          const LibraryRoot& folder,
                                                                          const ObservedPDF& file) {
    const std::string path = file.url.path();
    if (!pass.handledPaths.insert(path).second) co_return ScanFlow::goOn;
    if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;
    // The user is deciding something: the rest of this pass runs as the
    // deferred full pass once the decision is over.
    if (!state_.pendingDecisions().empty()) {
        pendingRefresh_ = true;
        co_return ScanFlow::stop;
    }

    // The program's own filing output. Without a completed step for the path
    // the answer is no without touching the file, so only a recorded path
    // costs a trip to the worker (and a hash).
    if (pass.stepsByDestination->count(file.url.standardized().path()) != 0) {
        auto published = [url = file.url, steps = pass.stepsByDestination] {
            return isVerifiedPublishedOutput(url, *steps);
        };
        const bool ownOutput = co_await onInboxWorker(published);
        if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;
        if (ownOutput) co_return ScanFlow::goOn;
    }

    // The unchanged result of a completed rename; only the last rename into
    // this path is compared. A file of another size is another file, and is
    // not hashed to learn that: it may be huge.
    const auto* rename = pass.lastCompletedRenameTo(file.url);
    if (rename && rename->fingerprint.byteCount == file.byteCount) {
        auto capture = [url = file.url] { return file_renaming::RenameFingerprint::capture(url); };
        const auto fingerprint = co_await onInboxWorker(capture);
        if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;
        if (fingerprint == rename->fingerprint) co_return ScanFlow::goOn;
    }

    std::optional<LibraryItem> existing = pass.existingItem(file.url);
    // The document lies where its item says, and the rules below bring the
    // item in step with it: a filing's line that only said it was gone or
    // not as seen no longer holds.
    if (existing) state_.sourceFound(existing->id);

    // The file now lies in this folder: the item follows it.
    if (existing && existing->rootID != folder.id) {
        existing->rootID = folder.id;
        co_await saveDuringPass(pass, *existing);
    }

    // The filing workflow owns a file whose operation is under way.
    if (existing && existing->operationID && existing->state != LibraryItemState::completed)
        co_return ScanFlow::goOn;

    // A new stamp over the same bytes keeps everything attached to the item.
    // A new size means new bytes, without hashing a file that may be huge.
    if (existing && existing->stamp != file.stamp &&
        !(existing->fingerprint && existing->fingerprint->byteCount != file.byteCount)) {
        auto preserve = [item = *existing, file] { return preservingUnchangedContent(item, file); };
        const std::optional<LibraryItem> preserved = co_await onInboxWorker(preserve);
        if (preserved) {
            co_await saveDuringPass(pass, *preserved);
            existing = preserved;
        }
    }

    const bool sameStamp = existing && existing->stamp == file.stamp;

    if (sameStamp && existing->state == LibraryItemState::ignored &&
        effectiveIgnoreReason(*existing) == LibraryIgnoreReason::user)
        co_return ScanFlow::goOn;

    // An archive folder without plausibility check is inventory only: its
    // files are never settled, read or counted.
    if (folder.role == LibraryRootRole::archive && !folder.archivePlausibilityEnabled) {
        if (sameStamp && existing->state == LibraryItemState::ignored &&
            effectiveIgnoreReason(*existing) == LibraryIgnoreReason::archiveInventory)
            co_return ScanFlow::goOn;
        const LibraryItem inventoryItem = archiveInventoryItem(file, folder, existing);
        co_await saveDuringPass(pass, inventoryItem);
        co_return ScanFlow::goOn;
    }

    if (sameStamp) {
        switch (existing->state) {
        case LibraryItemState::ignored:
            break;  // archive inventory or a removed observation comes back
        case LibraryItemState::waiting:
            // A file that could not be read is not read again while it
            // stays the same; the user's retry reads it.
            if (startsWith(existing->reason, "Nicht gelesen:")) co_return ScanFlow::goOn;
            break;
        case LibraryItemState::review:
        case LibraryItemState::ready:
        case LibraryItemState::completed:
            co_return ScanFlow::goOn;
        }
    }

    // Settling: a file counts from the first pass that saw its stamp.
    auto entry = settling_.find(path);
    if (entry == settling_.end())
        entry = settling_.emplace(path, std::pair(file.stamp, pass.now)).first;
    else if (entry->second.first != file.stamp)
        entry->second = {file.stamp, pass.now};
    const support::Date since = entry->second.second;
    const Settling settling =
        settlingOf(pass.now.secondsSinceReferenceDate - since.secondsSinceReferenceDate,
                   pass.now.secondsSinceReferenceDate - file.modifiedAt.secondsSinceReferenceDate);

    if (settling != Settling::settled) {
        // The reason says what the file waits for: a file whose stamp stays
        // the same waits only for the clock to pass its modification time.
        const std::string reason = settling == Settling::aheadOfClock
                                       ? scan_texts::kWaitingForModificationTimeReason
                                       : scan_texts::kWaitingReason;
        const LibraryItem waiting = waitingItem(file, folder, existing, sameStamp, pass.now, reason);
        co_await saveDuringPass(pass, waiting, ScanStep::waitingItemWritten);
        pass.leftovers.unsettled = true;
        co_return ScanFlow::goOn;
    }
    if (pass.newFileCount >= kNewFilesPerPass) {
        // Held back with its settling entry: the first later pass with room
        // takes it in.
        pass.leftovers.heldBack = true;
        co_return ScanFlow::goOn;
    }
    const ScanFlow flow = co_await takeIn(pass, folder, file, existing);
    co_return flow;
}

// Every file handed over counts against the limit, also when its intake or
// its store write fails.
QCoro::Task<InboxCoordinator::ScanFlow> InboxCoordinator::takeIn(ScanPass& pass, const LibraryRoot& folder,
                                                                const ObservedPDF& file,
                                                                const std::optional<LibraryItem>& existing) {
    ++pass.newFileCount;
    auto intake = [file, folder, existingID = existing ? std::optional(existing->id) : std::nullopt,
                   profiles = state_.profiles(), items = pass.itemsForIntake(), roots = state_.roots(),
                   discoveryRoots = archiveDiscoveryRoots_, recognizers = textRecognizerFactory_,
                   hook = pass.hook] {
        const auto afterFingerprint = [&hook] {
            if (hook && *hook) (*hook)(ScanStep::intakeFingerprinted);
        };
        LibraryItem item =
            takeInSettledFile(file, folder, existingID, profiles, *items, roots, discoveryRoots, recognizers,
                              afterFingerprint);
        if (hook && *hook) (*hook)(ScanStep::intakeRead);
        return item;
    };
    LibraryItem item = co_await onInboxWorker(intake);
    if (scanGeneration_ != pass.generation) co_return ScanFlow::stop;

    // The waiting item of the pass that first saw this stamp holds the
    // first sighting; without one the file is new as of this pass.
    if (existing && existing->stamp == file.stamp) {
        item.firstSeenAt = existing->firstSeenAt;
        item.presentAtObservationStart = existing->presentAtObservationStart.value_or(true);
    } else {
        item.firstSeenAt = pass.now;
        item.presentAtObservationStart = false;
    }
    co_await saveDuringPass(pass, item, ScanStep::intakeItemWritten);
    co_return ScanFlow::goOn;
}

}  // namespace vaderuzuze
