#pragma once
// The interface of a rename journal. Implementations are objects shared by
// reference; each one serialises its accesses with its type's JournalLock.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "file_renaming/rename_journal_entry.hpp"
#include "support/uuid.hpp"

namespace file_renaming {

class RenameJournalStorage {
public:
    virtual ~RenameJournalStorage() = default;

    // Runs `body` holding the journal lock and returns its result. Fails with
    // the lock's error (body then does not run) or with body's error. Nested
    // calls on one thread do not block.
    template <typename Body>
    std::invoke_result_t<Body&> withExclusiveAccess(Body&& body) {
        using Result = std::invoke_result_t<Body&>;
        if constexpr (std::is_void_v<Result>) {
            runExclusively([&] { body(); });
        } else {
            std::optional<Result> result;
            runExclusively([&] { result.emplace(body()); });
            return std::move(*result);
        }
    }

    // Every entry in the order it was appended.
    virtual std::vector<RenameJournalEntry> load() = 0;
    // Adds the entry at the end.
    virtual void append(const RenameJournalEntry& entry) = 0;
    // Replaces the stored entry with the same id; Cocoa fileNoSuchFile (4)
    // when there is none.
    virtual void update(const RenameJournalEntry& entry) = 0;
    // Deletes the entry with that id; an unknown id is no error.
    virtual void remove(const support::UUID& id) = 0;

    // The entries of one rename operation, in journal order.
    std::vector<RenameJournalEntry> entries(const support::UUID& operation);

    // Settles the pending and undoPending entries that belong to an
    // operation by what the disk shows. Stops at the first journal error;
    // entries settled before it stay settled.
    void reconcile();

protected:
    // The lock itself: runs `body` holding it, releases it however body ends.
    virtual void runExclusively(const std::function<void()>& body) = 0;
};

}  // namespace file_renaming
