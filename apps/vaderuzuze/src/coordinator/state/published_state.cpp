/*
 * Holds the state that screens read and signals its changes. Setters store a value and then emit,
 * while the counts are computed afresh from items, roots and seen completions at each call, so a
 * setter also emits for the counts that depend on what it replaced. The item list is shared and
 * const: it is replaced whole, never edited in place. Status writes and filing lines carry extra
 * marks that decide whether a later call may replace or remove them.
 */
#include "coordinator/state/published_state.hpp"

#include <algorithm>
#include <utility>

#include "coordinator/archive/archive_review.hpp"

namespace vaderuzuze {

using document_library::LibraryItemState;

PublishedState::PublishedState(std::set<std::string> seenCompletions, std::string status)
    : seenCompletions_(std::move(seenCompletions)), status_(std::move(status)) {}

// The operation's id takes precedence, so an item completed again under another operation gets a
// new key and counts as unseen once more.
std::string completionKey(const document_library::LibraryItem& item) {
    return item.operationID ? item.operationID->text() : item.id.text();
}

int PublishedState::actionableCount() const {
    return static_cast<int>(std::count_if(items_->begin(), items_->end(), [this](const LibraryItem& item) {
        return (item.state == LibraryItemState::ready || item.state == LibraryItemState::review) &&
               !isArchiveReview(item, roots_);
    }));
}

int PublishedState::waitingCount() const {
    return static_cast<int>(std::count_if(items_->begin(), items_->end(), [](const LibraryItem& item) {
        return item.state == LibraryItemState::waiting;
    }));
}

int PublishedState::completedCount() const {
    return static_cast<int>(std::count_if(items_->begin(), items_->end(), [](const LibraryItem& item) {
        return item.state == LibraryItemState::completed;
    }));
}

int PublishedState::unseenCompletedCount() const {
    return static_cast<int>(std::count_if(items_->begin(), items_->end(), [this](const LibraryItem& item) {
        return item.state == LibraryItemState::completed &&
               seenCompletions_.count(completionKey(item)) == 0;
    }));
}

int PublishedState::archiveReviewCount() const { return vaderuzuze::archiveReviewCount(*items_, roots_); }

void PublishedState::setRoots(std::vector<LibraryRoot> roots) {
    if (roots == roots_) return;
    roots_ = std::move(roots);
    emit rootsChanged();
    // Roots help decide which items are archive reviews, so these two counts can shift without any
    // item changing; the waiting and completed counts do not read roots.
    emit actionableCountChanged();
    emit archiveReviewCountChanged();
}

void PublishedState::setItems(std::vector<LibraryItem> items) {
    setItems(std::make_shared<const LibraryItemList>(std::move(items)));
}

// The pointer must not be null, because the counts dereference it unchecked. Whoever still holds
// the previous list keeps an unchanged snapshot.
void PublishedState::setItems(std::shared_ptr<const LibraryItemList> items) {
    items_ = std::move(items);
    emit itemsChanged();
    emit actionableCountChanged();
    emit archiveReviewCountChanged();
    emit waitingCountChanged();
    emit completedCountChanged();
    emit unseenCompletedCountChanged();
}

void PublishedState::insertSeenCompletion(std::string key) {
    seenCompletions_.insert(std::move(key));
    emit seenCompletionsChanged();
    emit unseenCompletedCountChanged();
}

void PublishedState::setProfiles(std::vector<FilingProfile> profiles) {
    profiles_ = std::move(profiles);
    emit profilesChanged();
}

void PublishedState::setExactCopies(std::vector<ExactCopyConfirmation> copies) {
    exactCopies_ = std::move(copies);
    emit exactCopiesChanged();
}

void PublishedState::setStatus(std::string status, StatusLineKind kind) {
    writeStatus(std::move(status), kind, {}, std::nullopt);
}

void PublishedState::setStatus(std::string status, std::vector<std::string> kindredPaths,
                               std::optional<support::UUID> operation) {
    writeStatus(std::move(status), StatusLineKind::answer, std::move(kindredPaths), std::move(operation));
}

void PublishedState::writeStatus(std::string status, StatusLineKind kind, std::vector<std::string> kindredPaths,
                                 std::optional<support::UUID> operation) {
    // Counts from the program's own pass never displace a standing answer: they return here
    // without a signal or a counted write. Any other kind gets through, and one that is not itself
    // an answer lifts the guard, so the next counts show again.
    if (kind == StatusLineKind::ownPassCounts && answerStands_) return;
    answerStands_ = kind == StatusLineKind::answer;
    // Counts repeated texts too: writing the same status twice raises this by two and emits
    // statusWritten twice, but statusChanged at most once.
    ++statusWrites_;
    if (status != status_ || kindredPaths != statusKindred_ || operation != statusOperation_) {
        status_ = std::move(status);
        statusKindred_ = std::move(kindredPaths);
        statusOperation_ = std::move(operation);
        emit statusChanged();
    }
    emit statusWritten();
}

void PublishedState::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

void PublishedState::setIsScanning(bool scanning) {
    if (scanning == isScanning_) return;
    isScanning_ = scanning;
    emit isScanningChanged();
}

void PublishedState::insertPendingDecision(support::UUID id) {
    pendingDecisions_.insert(id);
    emit pendingDecisionsChanged();
}

void PublishedState::removePendingDecision(support::UUID id) {
    if (pendingDecisions_.erase(id) == 0) return;
    emit pendingDecisionsChanged();
}

void PublishedState::setFilingError(support::UUID id, std::string text, FilingLineCause cause) {
    filingErrors_[id] = std::move(text);
    // Ids in sourceLines_ always have an entry in filingErrors_. A later line with another cause
    // drops the mark, so sourceFound no longer removes that line.
    if (cause == FilingLineCause::source)
        sourceLines_.insert(id);
    else
        sourceLines_.erase(id);
    emit filingErrorsChanged();
}

void PublishedState::removeFilingError(support::UUID id) {
    filingErrors_.erase(id);
    sourceLines_.erase(id);
    emit filingErrorsChanged();
}

// The scan calls this for listed files that already have an item, so an id without a source line
// returns without a signal, and lines with other causes stay.
void PublishedState::sourceFound(support::UUID id) {
    if (sourceLines_.erase(id) == 0) return;
    filingErrors_.erase(id);
    emit filingErrorsChanged();
}

void PublishedState::setRootNote(support::UUID id, std::string note) {
    rootNotes_[id] = std::move(note);
    emit rootNotesChanged();
}

}  // namespace vaderuzuze
