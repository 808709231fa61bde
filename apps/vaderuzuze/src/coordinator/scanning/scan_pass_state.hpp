#pragma once
// What one scan pass holds from its start to its end. Nothing of it
// outlives the pass; the coordinator's own members are the pass's only
// lasting effects besides the library.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "file_renaming/rename_journal_entry.hpp"

namespace vaderuzuze {

struct InboxCoordinator::ScanPass {
    ScanPass(support::Date now, bool includeArchives, std::int64_t generation,
             std::shared_ptr<InboxBaselineToken> token, std::shared_ptr<Store> store,
             std::shared_ptr<const ScanStepHook> hook)
        : now(now), includeArchives(includeArchives), generation(generation),
          token(std::move(token)), store(std::move(store)), hook(std::move(hook)) {}

    // The one clock reading of the pass: archive intervals, the baseline
    // time, settling and the first sighting of new items all use it.
    const support::Date now;
    const bool includeArchives;
    const std::int64_t generation;
    const std::shared_ptr<InboxBaselineToken> token;
    const std::shared_ptr<Store> store;
    const std::shared_ptr<const ScanStepHook> hook;

    // Loaded once per pass, before the first folder.
    std::vector<file_renaming::RenameJournalEntry> completedRenames;  // journal order
    std::shared_ptr<const StepsByDestination> stepsByDestination;

    // Over all folders of the pass, so that a file listed by two folders is
    // decided once.
    std::unordered_set<std::string> handledPaths;
    int newFileCount = 0;
    ScanLeftovers leftovers;

    // Newly stored items reach `items` only with the closing reload; until
    // then every rule of the pass sees the items of the last reload.
    void rememberItems(std::shared_ptr<const LibraryItemList> items);
    std::optional<LibraryItem> existingItem(const support::FileURL& url) const;
    const std::shared_ptr<const LibraryItemList>& itemsForIntake() const { return itemsSnapshot_; }

    void rememberCompletedRenames(std::vector<file_renaming::RenameJournalEntry> entries);
    // The last completed rename whose destination is the url, or none.
    const file_renaming::RenameJournalEntry* lastCompletedRenameTo(const support::FileURL& url) const;

    void report(ScanStep step) const {
        if (hook && *hook) (*hook)(step);
    }

private:
    std::shared_ptr<const LibraryItemList> itemsSnapshot_ = std::make_shared<const LibraryItemList>();
    // By the source URL's path and trailing slash, which is its absolute
    // string without making it; the views point into itemsSnapshot_.
    struct SourceKey {
        std::string_view path;
        bool directorySlash = false;
        bool operator==(const SourceKey&) const = default;
    };
    struct SourceKeyHash {
        std::size_t operator()(const SourceKey& key) const noexcept {
            return std::hash<std::string_view>{}(key.path) ^ (key.directorySlash ? 1U : 0U);
        }
    };
    static SourceKey sourceKey(const support::FileURL& url) noexcept {
        return {url.pathView(), url.hasDirectorySlash()};
    }
    std::unordered_map<SourceKey, std::size_t, SourceKeyHash> firstItemBySource_;
    std::unordered_map<std::string, std::size_t> lastRenameByDestination_;
};

}  // namespace vaderuzuze
