/*
 * Keeps the rename journal in a database table, with the whole entry in the payload and its id,
 * operation and state repeated as columns. Loading, appending, updating and removing all take the
 * exclusive lock first and enter the database inside it. The rowid carries the order of the
 * journal.
 */
#include "document_library/sqlite_rename_journal.hpp"

#include "file_renaming/coding.hpp"
#include "payload_rows.hpp"
#include "support/sqlite.hpp"

namespace document_library {

using file_renaming::RenameJournalEntry;
using support::Connection;

SQLiteRenameJournal::SQLiteRenameJournal(std::shared_ptr<support::Database> database, support::FileURL lockURL)
    : database_(std::move(database)), lockURL_(std::move(lockURL)) {}

// The function-local static gives all journals in the process the same lock object, created once
// on first use even when several threads arrive together.
file_renaming::JournalLock& SQLiteRenameJournal::journalLock() {
    static file_renaming::JournalLock lock;
    return lock;
}

void SQLiteRenameJournal::runExclusively(const std::function<void()>& body) {
    journalLock().withExclusiveAccess(lockURL_, body);
}

std::vector<RenameJournalEntry> SQLiteRenameJournal::load() {
    return withExclusiveAccess([&] {
        return database_->read([](Connection& db) {
            std::vector<RenameJournalEntry> entries;
            // SQLite normally gives a new row a rowid one above the largest in the table, so this
            // order is the order of appending.
            db.query("SELECT payload FROM rename_journal_entries ORDER BY rowid", {},
                     [&](const support::Statement& row) { entries.push_back(file_renaming::decodeRenameJournalEntry(payloadJson(row))); });
            return entries;
        });
    });
}

// Takes neither the lock nor a transaction; the caller provides both, as append does. That lets
// the insert share a transaction with other writes on the same connection.
void SQLiteRenameJournal::insert(const RenameJournalEntry& entry, Connection& connection) {
    auto payload = payloadValue(file_renaming::jsonValue(entry));
    connection.execute("INSERT INTO rename_journal_entries (id, operation_id, state, payload) VALUES (?, ?, ?, ?)",
                       {entry.id.text(), uuidValue(entry.operationID), file_renaming::rawValue(entry.state),
                        payload});
}

void SQLiteRenameJournal::append(const RenameJournalEntry& entry) {
    withExclusiveAccess([&] { database_->write([&](Connection& db) { insert(entry, db); }); });
}

void SQLiteRenameJournal::update(const RenameJournalEntry& entry) {
    // Encoding comes before the lock, so a failure here changes nothing and the lock is held for
    // less time.
    auto payload = payloadValue(file_renaming::jsonValue(entry));
    withExclusiveAccess([&] {
        database_->write([&](Connection& db) {
            // An UPDATE in place keeps the row id, and with it the entry's
            // place in the journal.
            db.execute("UPDATE rename_journal_entries SET operation_id = ?, state = ?, payload = ? WHERE id = ?",
                       {uuidValue(entry.operationID), file_renaming::rawValue(entry.state), payload,
                        entry.id.text()});
            // An UPDATE that matches no row is no error in SQL. Without this check, updating an
            // unknown entry would look like a success.
            if (db.changes() < 1) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
        });
    });
}

// Unlike update, this does not check the number of changed rows, so removing an unknown id is not
// an error.
void SQLiteRenameJournal::remove(const support::UUID& id) {
    withExclusiveAccess([&] {
        database_->write([&](Connection& db) {
            db.execute("DELETE FROM rename_journal_entries WHERE id = ?", {id.text()});
        });
    });
}

}  // namespace document_library
