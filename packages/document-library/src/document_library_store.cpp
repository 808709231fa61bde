// Opening the library: folder, database, migrations, rename journal and the
// one-time import of the older JSON journal.
#include "document_library/document_library_store.hpp"

#include "library_schema.hpp"
#include "support/file_manager.hpp"
#include "support/sqlite.hpp"

namespace document_library {

DocumentLibraryStore::DocumentLibraryStore(const support::FileURL& url,
                                           const std::optional<support::FileURL>& legacyJournalURL) {
    const support::FileURL databaseURL = url.standardized();
    support::createDirectories(databaseURL.deletingLastPathComponent().path());
    database_ = std::make_shared<support::Database>(databaseURL.path());
    database_->migrate(documentLibraryMigrations());
    (void)legacyJournalURL;  // TODO(renaming): rename journal and legacy import
}

DocumentLibraryStore::~DocumentLibraryStore() = default;

}  // namespace document_library
