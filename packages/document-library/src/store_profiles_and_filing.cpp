// Filing profiles, stored filing operations and their steps.
#include "document_library/document_library_store.hpp"
#include "payload_rows.hpp"

namespace document_library {

using support::Connection;

std::vector<FilingProfile> DocumentLibraryStore::filingProfiles() {
    return database_->read([](Connection& db) {
        return payloads<FilingProfile>(db, "SELECT payload FROM filing_profiles ORDER BY provider_label");
    });
}

void DocumentLibraryStore::saveFilingProfile(const FilingProfile& profile) {
    auto payload = payloadValue(profile.toJson());
    database_->write([&](Connection& db) {
        db.execute(
            "INSERT INTO filing_profiles (id, provider_label, automation_enabled, payload) VALUES (?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET provider_label = excluded.provider_label,\n"
            "automation_enabled = excluded.automation_enabled, payload = excluded.payload",
            {profile.id.text(), profile.providerLabel, profile.automationEnabled, payload});
    });
}

void DocumentLibraryStore::removeFilingProfile(const support::UUID& id) {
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
