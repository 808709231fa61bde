/*
 * Keeps the rename journal as one JSON file and changes it by reading it whole, editing the list
 * and writing it back. Each such cycle runs under exclusive access, so two writers cannot
 * overwrite each other's entries. That access may be nested, which lets a caller hold it across
 * several of these calls.
 */
#include "file_renaming/rename_journal.hpp"

#include <algorithm>

#include "file_renaming/coding.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"

namespace file_renaming {

RenameJournal::RenameJournal(support::FileURL url, WriteData writeData)
    : url_(std::move(url)), writeData_(std::move(writeData)) {}

// Sits beside the journal: renames.json is guarded by renames.json.lock.
support::FileURL RenameJournal::lockURL() const {
    return url_.deletingLastPathComponent().appendingPathComponent(url_.lastPathComponent() + ".lock");
}

JournalLock& RenameJournal::journalLock() {
    // Shared by all journal objects in the process, so nesting is counted correctly even when two
    // objects use the same file.
    static JournalLock lock;
    return lock;
}

void RenameJournal::runExclusively(const std::function<void()>& body) {
    journalLock().withExclusiveAccess(lockURL(), body);
}

std::vector<RenameJournalEntry> RenameJournal::read() const {
    const std::string path = url_.path();
    // No file yet means an empty journal, while unreadable content throws.
    if (!support::entryExists(path)) return {};
    return decodeRenameJournal(support::readWholeFile(path));
}

void RenameJournal::write(const std::vector<RenameJournalEntry>& entries) const {
    support::createDirectories(url_.deletingLastPathComponent().path());
    writeData_(encodeRenameJournal(entries), url_);
}

std::vector<RenameJournalEntry> RenameJournal::load() {
    return withExclusiveAccess([this] { return read(); });
}

void RenameJournal::append(const RenameJournalEntry& entry) {
    withExclusiveAccess([&] {
        auto entries = read();
        entries.push_back(entry);
        write(entries);
    });
}

void RenameJournal::update(const RenameJournalEntry& entry) {
    withExclusiveAccess([&] {
        auto entries = read();
        auto stored = std::find_if(entries.begin(), entries.end(),
                                   [&](const RenameJournalEntry& e) { return e.id == entry.id; });
        // An unknown id is an error and is not added, so a lost entry does not go unnoticed.
        if (stored == entries.end()) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
        *stored = entry;
        write(entries);
    });
}

void RenameJournal::remove(const support::UUID& id) {
    withExclusiveAccess([&] {
        auto entries = read();
        std::erase_if(entries, [&](const RenameJournalEntry& e) { return e.id == id; });
        // Written even when nothing was removed: a missing file becomes "[]".
        write(entries);
    });
}

}  // namespace file_renaming
