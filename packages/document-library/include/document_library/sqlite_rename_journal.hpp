#pragma once
// The rename journal the application uses: entries as rows of
// rename_journal_entries in the library database, in insertion order. Its
// lock (a process lock of this type plus an exclusive flock on the lock file
// beside the database) is also the lock of all filing work.
#include <functional>
#include <memory>
#include <vector>

#include "file_renaming/journal_lock.hpp"
#include "file_renaming/rename_journal_storage.hpp"
#include "support/file_url.hpp"

namespace support {
class Database;
class Connection;
}  // namespace support

namespace document_library {

class SQLiteRenameJournal final : public file_renaming::RenameJournalStorage {
public:
    // Touches nothing on disk; the lock file is created by the first access.
    SQLiteRenameJournal(std::shared_ptr<support::Database> database, support::FileURL lockURL);

    const support::FileURL& lockURL() const noexcept { return lockURL_; }

    std::vector<file_renaming::RenameJournalEntry> load() override;
    // An id already stored fails with the primary key's constraint error.
    void append(const file_renaming::RenameJournalEntry& entry) override;
    void update(const file_renaming::RenameJournalEntry& entry) override;
    void remove(const support::UUID& id) override;

    // Inserts one row inside an open write of the database.
    static void insert(const file_renaming::RenameJournalEntry& entry, support::Connection& connection);

    // The lock state of this journal type, one for the whole process and
    // separate from the JSON journal's.
    static file_renaming::JournalLock& journalLock();

protected:
    void runExclusively(const std::function<void()>& body) override;

private:
    std::shared_ptr<support::Database> database_;
    support::FileURL lockURL_;
};

}  // namespace document_library
