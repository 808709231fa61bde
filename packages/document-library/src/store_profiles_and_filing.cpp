// Filing profiles, stored filing operations and their steps.
#include "document_library/document_library_store.hpp"
#include "payload_rows.hpp"
#include "support/sha256.hpp"

namespace document_library {

using support::Connection;

namespace {

// A note's key names its operation; its value is the digest of the
// operation's stored payload when the note was made, a line feed, and the
// note. Any write of the operation changes the payload (its update time
// at the least), and with it the digest.
const std::string kNotePrefix = "filing-operation-note:";

// Takes the caller's connection so that saveFilingOperationNote can hash the payload inside the
// same write callback that stores the note. The stored bytes are hashed as they stand, not a
// re-encoded record, because standingNote later hashes the same column. Empty when no operation
// has the id.
std::optional<std::string> storedOperationDigest(Connection& db, const support::UUID& id) {
    std::optional<std::string> digest;
    db.query("SELECT payload FROM filing_operations WHERE id = ?", {id.text()}, [&](const support::Statement& row) {
        if (!digest) digest = support::sha256Hex(payloadBytes(row));
    });
    return digest;
}

// The note of a stored value, where it was made for the payload given.
std::optional<std::string> standingNote(const std::string& value, const std::string& payload) {
    // The first line feed is the separator: a hex digest holds none, so later line feeds belong to
    // the note. A digest followed by "\nfirst\nsecond" yields "first\nsecond".
    const std::size_t lineEnd = value.find('\n');
    // The text before the line feed must equal the whole digest, so a cut-off one does not match.
    // A note made for an earlier payload counts as no note; its row stays in the table until the
    // next save overwrites it.
    if (lineEnd == std::string::npos || value.compare(0, lineEnd, support::sha256Hex(payload)) != 0)
        return std::nullopt;
    // With the line feed as the last character this is an empty string, so an empty note still
    // differs from an absent one.
    return value.substr(lineEnd + 1);
}

}  // namespace

std::vector<FilingProfile> DocumentLibraryStore::filingProfiles() {
    return database_->read([](Connection& db) {
        return payloads<FilingProfile>(db, "SELECT payload FROM filing_profiles ORDER BY provider_label");
    });
}

void DocumentLibraryStore::saveFilingProfile(const FilingProfile& profile) {
    // Encoded before the write begins, so the callback only has to run the statement.
    auto payload = payloadValue(profile.toJson());
    database_->write([&](Connection& db) {
        // The id alone decides between insert and update. The label is kept in a column beside the
        // payload because filingProfiles sorts by it in SQL; both must come from the same record.
        db.execute(
            "INSERT INTO filing_profiles (id, provider_label, automation_enabled, payload) VALUES (?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET provider_label = excluded.provider_label,\n"
            "automation_enabled = excluded.automation_enabled, payload = excluded.payload",
            {profile.id.text(), profile.providerLabel, profile.automationEnabled, payload});
    });
}

void DocumentLibraryStore::removeFilingProfile(const support::UUID& id) {
    // An id that is not stored matches no row, and the call passes without an error.
    database_->write([&](Connection& db) { db.execute("DELETE FROM filing_profiles WHERE id = ?", {id.text()}); });
}

std::vector<FilingOperation> DocumentLibraryStore::filingOperations() {
    return database_->read([](Connection& db) {
        return payloads<FilingOperation>(db, "SELECT payload FROM filing_operations ORDER BY created_at");
    });
}

std::optional<FilingOperation> DocumentLibraryStore::filingOperation(const support::UUID& id) {
    return database_->read([&](Connection& db) {
        return singlePayload<FilingOperation>(db, "SELECT payload FROM filing_operations WHERE id = ?", {id.text()});
    });
}

// Writes the state twice, into its column and into the payload.
// stoppedFilingOperationsWithEveryStepCompleted filters on the column while filingOperation
// decodes the payload, so the two must change together. The update branch leaves created_at out:
// the column keeps the value of the first insert, and with it the operation's place in
// filingOperations.
void DocumentLibraryStore::saveFilingOperation(const FilingOperation& operation) {
    auto payload = payloadValue(operation.toJson());
    database_->write([&](Connection& db) {
        // An upsert, never a REPLACE: replacing the row would delete its
        // steps through the cascade.
        db.execute(
            "INSERT INTO filing_operations (id, kind, state, source_path, created_at, updated_at, payload)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, state = excluded.state,\n"
            "source_path = excluded.source_path, updated_at = excluded.updated_at, payload = excluded.payload",
            {operation.id.text(), operation.kind, rawValue(operation.state), operation.sourceURL.path(),
             operation.createdAt.sqlDateTimeText(), operation.updatedAt.sqlDateTimeText(), payload});
    });
}

// An operation without steps gives an empty list, and so does an id that is not stored.
std::vector<FilingOperationStep> DocumentLibraryStore::filingSteps(const support::UUID& operationID) {
    return database_->read([&](Connection& db) {
        return payloads<FilingOperationStep>(
            db, "SELECT payload FROM filing_operation_steps WHERE operation_id = ? ORDER BY ordinal",
            {operationID.text()});
    });
}

std::vector<support::UUID> DocumentLibraryStore::stoppedFilingOperationsWithEveryStepCompleted() {
    return database_->read([](Connection& db) {
        std::vector<support::UUID> ids;
        // The EXISTS clause is needed because NOT EXISTS is also true of an operation with no
        // steps at all. A 'partial' operation with three completed steps is returned; one with two
        // completed and one prepared is not, nor is a 'failed' one with none. States come from the
        // columns, so no payload is decoded.
        db.query("SELECT id FROM filing_operations AS o WHERE o.state IN ('partial', 'failed')\n"
                 "AND EXISTS (SELECT 1 FROM filing_operation_steps WHERE operation_id = o.id)\n"
                 "AND NOT EXISTS (SELECT 1 FROM filing_operation_steps\n"
                 "                WHERE operation_id = o.id AND state != 'completed')",
                 {}, [&](const support::Statement& row) {
                     if (const auto id = support::UUID::parse(row.columnText(0))) ids.push_back(*id);
                 });
        return ids;
    });
}

// Binds the note to the payload stored at this moment, so the operation has to be saved first and
// the note after it. A later saveFilingOperation with a changed payload hides the note from both
// readers.
void DocumentLibraryStore::saveFilingOperationNote(const support::UUID& operationID, const std::string& note) {
    database_->write([&](Connection& db) {
        const auto digest = storedOperationDigest(db, operationID);
        // Without an operation there is no payload to bind to: the note is dropped and the caller
        // is not told.
        if (!digest) return;
        // One row per operation, since the key is built from its id; a second note replaces the
        // first together with its digest.
        db.execute(
            "INSERT INTO document_library_metadata (key, value) VALUES (?, ?)\n"
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {kNotePrefix + operationID.text(), *digest + "\n" + note});
    });
}

// The one note's row, not every note's: a history sheet asks for it on
// each read.
std::optional<std::string> DocumentLibraryStore::filingOperationNote(const support::UUID& operationID) {
    return database_->read([&](Connection& db) {
        std::optional<std::string> note;
        // Note and current payload come from one statement, so the digest check compares values of
        // the same moment. If either row is missing the join is empty, and so is the result.
        db.query("SELECT m.value, o.payload FROM document_library_metadata AS m\n"
                 "JOIN filing_operations AS o ON o.id = ?\n"
                 "WHERE m.key = ?",
                 {operationID.text(), kNotePrefix + operationID.text()}, [&](const support::Statement& row) {
                     if (!note) note = standingNote(row.columnText(0), payloadBytes(row));
                 });
        return note;
    });
}

std::map<support::UUID, std::string> DocumentLibraryStore::filingOperationNotes() {
    return database_->read([](Connection& db) {
        std::map<support::UUID, std::string> notes;
        // The join rebuilds each operation's key from prefix and id, so a note whose operation is
        // gone finds no partner. substr compares the prefix exactly, where LIKE would ignore ASCII
        // case. It counts characters while size() counts bytes; both are 22 here because the
        // prefix is plain ASCII.
        db.query("SELECT o.id, m.value, o.payload FROM document_library_metadata AS m\n"
                 "JOIN filing_operations AS o ON m.key = ? || o.id\n"
                 "WHERE substr(m.key, 1, ?) = ?",
                 {kNotePrefix, static_cast<long long>(kNotePrefix.size()), kNotePrefix},
                 [&](const support::Statement& row) {
                     const auto id = support::UUID::parse(row.columnText(0));
                     if (!id) return;
                     // Outdated notes leave no entry in the map, rather than an empty one.
                     if (auto note = standingNote(row.columnText(1), payloadBytes(row))) notes[*id] = std::move(*note);
                 });
        return notes;
    });
}

// The operation must be stored before its steps: the foreign key refuses a step that names an
// unknown one. On a known step id the operation and ordinal are overwritten too, so the caller has
// to pass the whole step and not only what changed.
void DocumentLibraryStore::saveFilingStep(const FilingOperationStep& step) {
    auto payload = payloadValue(step.toJson());
    database_->write([&](Connection& db) {
        db.execute(
            "INSERT INTO filing_operation_steps (id, operation_id, ordinal, state, payload) VALUES (?, ?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET operation_id = excluded.operation_id, ordinal = excluded.ordinal,\n"
            "state = excluded.state, payload = excluded.payload",
            {step.id.text(), step.operationID.text(), static_cast<long long>(step.ordinal), rawValue(step.state),
             payload});
    });
}

}  // namespace document_library
