#pragma once
// What the coordinator publishes to the screens: every member with its
// change signal. Only the coordinator's operations hold a writable one; the
// screens see it through the coordinator's read-only accessors and signals.
//
// Whole-value writes of roots, status (its words and the paths beside them),
// busy and isScanning notify only when the value changes; items, profiles
// and exact copies always notify, and so does every change in place.
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "coordinator/state/status_line_kind.hpp"
#include "document_library/exact_copy_confirmation.hpp"
#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_item_list.hpp"
#include "document_library/library_root.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {

// What a filing's failure line was about: the document itself (gone from
// its place, or not what the user saw), or anything else.
enum class FilingLineCause { other, source };

class PublishedState final : public QObject {
    Q_OBJECT

public:
    using LibraryRoot = document_library::LibraryRoot;
    using LibraryItem = document_library::LibraryItem;
    using LibraryItemList = document_library::LibraryItemList;
    using FilingProfile = document_library::FilingProfile;
    using ExactCopyConfirmation = document_library::ExactCopyConfirmation;

    PublishedState(std::set<std::string> seenCompletions, std::string status);

    const std::vector<LibraryRoot>& roots() const noexcept { return roots_; }
    const LibraryItemList& items() const noexcept { return *items_; }
    // The published list itself, for work that must see it unchanged across
    // suspensions (a later reload publishes a new list and leaves this one
    // as it is).
    const std::shared_ptr<const LibraryItemList>& sharedItems() const noexcept { return items_; }
    const std::set<std::string>& seenCompletions() const noexcept { return seenCompletions_; }
    const std::vector<FilingProfile>& profiles() const noexcept { return profiles_; }
    const std::vector<ExactCopyConfirmation>& exactCopies() const noexcept { return exactCopies_; }
    const std::string& status() const noexcept { return status_; }
    // The paths the status line's own paths stand beside: the targets of
    // the operation it speaks of, which a screen keeps them told apart
    // from when it shortens them. Empty for a line about no operation.
    const std::vector<std::string>& statusKindredPaths() const noexcept { return statusKindred_; }
    // The filing operation the status line's answer speaks of, which a
    // screen names the ways out of as that operation's; none for a line
    // about no one operation.
    const std::optional<support::UUID>& statusOperation() const noexcept { return statusOperation_; }
    // How often the status line was written, the same words again
    // included: a screen tells by it whether the line answers something
    // done since it opened (statusWritten tells of each write).
    std::uint64_t statusWrites() const noexcept { return statusWrites_; }
    bool busy() const noexcept { return busy_; }
    bool isScanning() const noexcept { return isScanning_; }
    const std::set<support::UUID>& pendingDecisions() const noexcept { return pendingDecisions_; }
    const std::map<support::UUID, std::string>& filingErrors() const noexcept { return filingErrors_; }
    const std::map<support::UUID, std::string>& rootNotes() const noexcept { return rootNotes_; }

    // Counts of the items (each changes with items; see the count signals).
    int actionableCount() const;
    int waitingCount() const;
    int completedCount() const;
    int unseenCompletedCount() const;
    int archiveReviewCount() const;

    void setRoots(std::vector<LibraryRoot> roots);
    // Writes the line, unless it is the counts of a pass the coordinator
    // ran on its own and an answer stands (status_line_kind.hpp).
    void setStatus(std::string status, StatusLineKind kind = StatusLineKind::answer);
    // An answer whose paths are told apart from `kindredPaths`; about
    // `operation` where it names one.
    void setStatus(std::string status, std::vector<std::string> kindredPaths,
                   std::optional<support::UUID> operation = std::nullopt);
    void setBusy(bool busy);
    void setIsScanning(bool scanning);
    void setItems(std::vector<LibraryItem> items);
    void setItems(std::shared_ptr<const LibraryItemList> items);
    void setProfiles(std::vector<FilingProfile> profiles);
    void setExactCopies(std::vector<ExactCopyConfirmation> copies);
    void insertSeenCompletion(std::string key);
    void insertPendingDecision(support::UUID id);
    void removePendingDecision(support::UUID id);
    // The item's filing line. A line of the `source` cause says no more than
    // that a filing which never began found the document gone or not as
    // the user saw it: sourceFound takes it away, as a restart does (the
    // lines live in memory only). Every other line stays until the next
    // filing or proposal save of the item, or an action on its operation,
    // takes it away.
    void setFilingError(support::UUID id, std::string text, FilingLineCause cause = FilingLineCause::other);
    void removeFilingError(support::UUID id);
    // The item's document was found where the item says and read as it is
    // now (by a scan, or a retry): a line of the `source` cause goes.
    void sourceFound(support::UUID id);
    void setRootNote(support::UUID id, std::string note);

signals:
    void rootsChanged();
    void itemsChanged();
    void seenCompletionsChanged();
    void profilesChanged();
    void exactCopiesChanged();
    void statusChanged();
    // Every write of the status line, the same words again included: a
    // screen that shows only the answers given since it opened follows it.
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
    std::vector<LibraryRoot> roots_;
    std::shared_ptr<const LibraryItemList> items_ = std::make_shared<const LibraryItemList>();
    std::set<std::string> seenCompletions_;
    std::vector<FilingProfile> profiles_;
    std::vector<ExactCopyConfirmation> exactCopies_;
    std::string status_;
    std::vector<std::string> statusKindred_;
    std::optional<support::UUID> statusOperation_;
    bool answerStands_ = false;
    std::uint64_t statusWrites_ = 0;
    bool busy_ = false;
    bool isScanning_ = false;
    std::set<support::UUID> pendingDecisions_;
    std::map<support::UUID, std::string> filingErrors_;
    std::set<support::UUID> sourceLines_;  // the lines of the source cause
    std::map<support::UUID, std::string> rootNotes_;

    void writeStatus(std::string status, StatusLineKind kind, std::vector<std::string> kindredPaths,
                     std::optional<support::UUID> operation);
};

// The upper-case text of the item's filing operation, else of its own id.
std::string completionKey(const document_library::LibraryItem& item);

}  // namespace vaderuzuze
