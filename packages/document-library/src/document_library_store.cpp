// Opening the library: folder, database, migrations, rename journal and the
// one-time import of the older JSON journal.
#include "document_library/document_library_store.hpp"

#include "file_renaming/coding.hpp"
#include "decoded_item_cache.hpp"
#include "library_schema.hpp"
#include "support/file_manager.hpp"
#include "support/sqlite.hpp"

namespace document_library {

namespace {

constexpr const char* kLegacyImportMarker = "legacy-journal-import-v1";

bool hasLegacyImportMarker(support::Connection& db) {
    bool found = false;
    db.query("SELECT value FROM document_library_metadata WHERE key = ?", {kLegacyImportMarker},
             [&](const support::Statement&) { found = true; });
    return found;
}

}  // namespace

DocumentLibraryStore::DocumentLibraryStore(const support::FileURL& url,
                                           const std::optional<support::FileURL>& legacyJournalURL)
    : itemCache_(std::make_unique<DecodedItemCache>()) {
    const support::FileURL databaseURL = url.standardized();
    support::createDirectories(databaseURL.deletingLastPathComponent().path());
    database_ = std::make_shared<support::Database>(databaseURL.path());
    journal_ = std::make_unique<SQLiteRenameJournal>(
        database_, support::FileURL::fromPath(databaseURL.path() + ".journal-lock"));
    database_->migrate(documentLibraryMigrations());
    if (legacyJournalURL) importLegacyJournal(*legacyJournalURL);
}

DocumentLibraryStore::~DocumentLibraryStore() = default;

void DocumentLibraryStore::importLegacyJournal(const support::FileURL& legacyJournalURL) {
    if (database_->read(hasLegacyImportMarker)) return;
    std::string bytes;
    try {
        bytes = support::readWholeFile(legacyJournalURL.path());
    } catch (const support::Error& error) {
        // Only a missing file leaves the import for a later opening.
        if (support::isCocoa(error, support::CocoaCode::fileReadNoSuchFile)) return;
        throw;
    }
    const auto entries = file_renaming::decodeRenameJournal(bytes);
    // The rows and the marker commit together or not at all. The journal
    // lock is not needed: nobody else has the store yet.
    database_->write([&](support::Connection& db) {
        if (hasLegacyImportMarker(db)) return;
        for (const auto& entry : entries) SQLiteRenameJournal::insert(entry, db);
        db.execute("INSERT INTO document_library_metadata (key, value) VALUES (?, ?)",
                   {kLegacyImportMarker, "complete"});
    });
}

}  // namespace document_library
