#pragma once
// The rename journal kept as one JSON file: an array of entries in their
// coded form, read and rewritten whole on every change. Its lock file lies
// beside it, named after it with ".lock" appended.
#include <functional>
#include <mutex>
#include <string_view>

#include "file_renaming/journal_lock.hpp"
#include "file_renaming/rename_journal_storage.hpp"
#include "support/file_url.hpp"

namespace file_renaming {

class RenameJournal final : public RenameJournalStorage {
public:
    // Writes the encoded journal to the URL; whether atomically is the
    // creator's choice.
    using WriteData = std::function<void(std::string_view bytes, const support::FileURL& url)>;

    // Touches nothing on disk.
    RenameJournal(support::FileURL url, WriteData writeData);

    const support::FileURL& url() const noexcept { return url_; }
    support::FileURL lockURL() const;

    std::vector<RenameJournalEntry> load() override;
    void append(const RenameJournalEntry& entry) override;
    void update(const RenameJournalEntry& entry) override;
    void remove(const support::UUID& id) override;

    // The lock state of this journal type, one for the whole process.
    static JournalLock& journalLock();
    // Taken alone (no file lock) by renames that run without a journal.
    static std::recursive_mutex& processLock() { return journalLock().processLock(); }

protected:
    void runExclusively(const std::function<void()>& body) override;

private:
    std::vector<RenameJournalEntry> read() const;
    void write(const std::vector<RenameJournalEntry>& entries) const;

    support::FileURL url_;
    WriteData writeData_;
};

}  // namespace file_renaming
