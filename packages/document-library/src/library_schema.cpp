/*
 * Holds the SQL for the library's tables and pairs each script with its migration name. The first
 * script creates roots, items, the rename journal and a key-value table; the second adds filing
 * profiles, operations with their steps, the analysis cache and exact-copy confirmations. Every
 * table except document_library_metadata has a payload blob beside plain columns, which SQL can
 * filter, sort and keep unique without decoding the blob.
 */
#include "library_schema.hpp"

namespace document_library {
namespace {

// Primary keys are not declared NOT NULL; foreign keys are neither deferred
// nor given an ON UPDATE action. Every index is named
// <table>_on_<column>.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE library_roots (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL,
  enabled BOOLEAN NOT NULL,
  allows_mutations BOOLEAN NOT NULL,
  payload BLOB NOT NULL
);
CREATE TABLE library_items (
  id TEXT PRIMARY KEY,
  root_id TEXT REFERENCES library_roots(id) ON DELETE SET NULL,
  source_path TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL,
  payload BLOB NOT NULL
);
CREATE INDEX library_items_on_root_id ON library_items(root_id);
CREATE INDEX library_items_on_source_path ON library_items(source_path);
CREATE INDEX library_items_on_state ON library_items(state);
CREATE TABLE rename_journal_entries (
  id TEXT PRIMARY KEY,
  operation_id TEXT,
  state TEXT NOT NULL,
  payload BLOB NOT NULL
);
CREATE INDEX rename_journal_entries_on_operation_id ON rename_journal_entries(operation_id);
CREATE INDEX rename_journal_entries_on_state ON rename_journal_entries(state);
CREATE TABLE document_library_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Deleting an operation deletes its steps, whereas deleting a root in the first script only clears
// root_id on its items; SQLite does either only on connections with foreign keys enabled. A step's
// ordinal is unique within its operation, so two operations can both have a step 0. The six-column
// UNIQUE of the cache and the one on pair_key are named as conflict targets by the store's
// upserts, which SQLite rejects if no matching constraint exists.
constexpr const char* kVersion2Filing = R"sql(
CREATE TABLE filing_profiles (
  id TEXT PRIMARY KEY,
  provider_label TEXT NOT NULL,
  automation_enabled BOOLEAN NOT NULL,
  payload BLOB NOT NULL
);
CREATE INDEX filing_profiles_on_provider_label ON filing_profiles(provider_label);
CREATE INDEX filing_profiles_on_automation_enabled ON filing_profiles(automation_enabled);
CREATE TABLE filing_operations (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  state TEXT NOT NULL,
  source_path TEXT NOT NULL,
  created_at DATETIME NOT NULL,
  updated_at DATETIME NOT NULL,
  payload BLOB NOT NULL
);
CREATE INDEX filing_operations_on_kind ON filing_operations(kind);
CREATE INDEX filing_operations_on_state ON filing_operations(state);
CREATE INDEX filing_operations_on_source_path ON filing_operations(source_path);
CREATE INDEX filing_operations_on_created_at ON filing_operations(created_at);
CREATE TABLE filing_operation_steps (
  id TEXT PRIMARY KEY,
  operation_id TEXT NOT NULL REFERENCES filing_operations(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  state TEXT NOT NULL,
  payload BLOB NOT NULL,
  UNIQUE (operation_id, ordinal)
);
CREATE INDEX filing_operation_steps_on_operation_id ON filing_operation_steps(operation_id);
CREATE INDEX filing_operation_steps_on_state ON filing_operation_steps(state);
CREATE TABLE analysis_cache_entries (
  id TEXT PRIMARY KEY,
  content_revision TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  prompt_revision TEXT NOT NULL,
  context_revision TEXT NOT NULL,
  consent_revision TEXT NOT NULL,
  payload BLOB NOT NULL,
  UNIQUE (content_revision, provider, model, prompt_revision, context_revision, consent_revision)
);
CREATE TABLE exact_copy_confirmations (
  id TEXT PRIMARY KEY,
  pair_key TEXT NOT NULL UNIQUE,
  confirmed_at DATETIME NOT NULL,
  payload BLOB NOT NULL
);
CREATE INDEX exact_copy_confirmations_on_confirmed_at ON exact_copy_confirmations(confirmed_at);
)sql";

}  // namespace

// Pairs each name with a function that runs its script on the connection it is given. The CREATE
// statements have no IF NOT EXISTS, so running a script again on the same database fails at its
// first table.
std::vector<support::Migration> documentLibraryMigrations() {
    return {
        {kMigrationV1, [](support::Connection& db) { db.executeScript(kVersion1); }},
        {kMigrationV2Filing, [](support::Connection& db) { db.executeScript(kVersion2Filing); }},
    };
}

}  // namespace document_library
