// Watched folders and items.
#include "document_library/document_library_store.hpp"
#include "document_library/document_library_store_error.hpp"
#include "decoded_item_cache.hpp"
#include "payload_rows.hpp"

namespace document_library {

using support::Connection;
using support::SQLValue;

std::vector<LibraryRoot> DocumentLibraryStore::roots() {
    return database_->read([](Connection& db) {
        return payloads<LibraryRoot>(db, "SELECT payload FROM library_roots ORDER BY path");
    });
}

void DocumentLibraryStore::saveRoot(const LibraryRoot& root) {
    // Works on a copy, so the caller's root keeps its spelling. The path column and the payload
    // are both filled from the standardized copy and therefore agree; a root given as
    // /scans/x/../in is stored as /scans/in.
    LibraryRoot normalized = root;
    normalized.url = root.url.standardized();
    for (auto& path : normalized.excludedPaths) path = path.standardized();
    auto payload = payloadValue(normalized.toJson());
    database_->write([&](Connection& db) {
        // Keyed by id, so a root can move to another path or change its role while items that
        // refer to it by root_id stay attached.
        db.execute(
            "INSERT INTO library_roots (id, path, role, enabled, allows_mutations, payload)\n"
            "VALUES (?, ?, ?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET path = excluded.path, role = excluded.role,\n"
            "enabled = excluded.enabled, allows_mutations = excluded.allows_mutations, payload = excluded.payload",
            {normalized.id.text(), normalized.url.path(), rawValue(normalized.role), normalized.enabled,
             normalized.allowsMutations, payload});
    });
}

// Items outlive their root: they are detached first, and only then is the root's row deleted.
void DocumentLibraryStore::removeRoot(const support::UUID& id) {
    database_->write([&](Connection& db) {
        struct Detached {
            std::string id;
            LibraryItem item;
        };
        // Collected in full before the first UPDATE, so the table is not changed while the SELECT
        // is still stepping through it.
        std::vector<Detached> detached;
        db.query("SELECT id, payload FROM library_items WHERE root_id = ?", {id.text()},
                 [&](const support::Statement& row) {
                     // The id is kept as the stored text, so the UPDATE below matches exactly the
                     // row that was read.
                     detached.push_back({row.columnText(0), decodePayload<LibraryItem>(row)});
                 });
        // The root is named in the root_id column and again inside the payload. Clearing only the
        // column would leave decoded items pointing at a root that no longer exists.
        for (auto& entry : detached) {
            entry.item.rootID.reset();
            db.execute("UPDATE library_items SET root_id = NULL, payload = ? WHERE id = ?",
                       {payloadValue(entry.item.toJson()), entry.id});
        }
        db.execute("DELETE FROM library_roots WHERE id = ?", {id.text()});
    });
}

// Hands out copies the caller may change; sharedItems avoids that cost by sharing one read-only
// list.
std::vector<LibraryItem> DocumentLibraryStore::items() { return sharedItems()->copies(); }

std::shared_ptr<const LibraryItemList> DocumentLibraryStore::sharedItems() {
    // A reload reads every row (cheap) but decodes only the changed ones.
    return database_->read([this](Connection& db) {
        return itemCache_->items(db, "SELECT id, payload FROM library_items ORDER BY source_path");
    });
}

void DocumentLibraryStore::saveItem(const LibraryItem& item) {
    LibraryItem merged = item;
    merged.sourceURL = item.sourceURL.standardized();
    if (item.destinationDirectory) merged.destinationDirectory = item.destinationDirectory->standardized();
    // Taken after standardizing, because the duplicate check below compares path texts; two
    // spellings of one file would otherwise pass as different items.
    const std::string idText = merged.id.text();
    const std::string sourcePath = merged.sourceURL.path();

    database_->write([&](Connection& db) {
        // Read inside the write callback, so the merge and the upsert work on the same stored row.
        auto stored = singlePayload<LibraryItem>(db, "SELECT payload FROM library_items WHERE id = ?", {idText});
        // Only an unchanged file version keeps what earlier observations of
        // it learned; a value present in the new item always wins.
        if (stored && stored->stamp == merged.stamp) {
            // Each of the three fields is filled only where the new item leaves it empty. With a
            // different stamp none is carried over, and the item counts as a new version of the
            // file.
            if (!merged.automaticFilingSuppressedStamp)
                merged.automaticFilingSuppressedStamp = stored->automaticFilingSuppressedStamp;
            if (!merged.firstSeenAt) merged.firstSeenAt = stored->firstSeenAt;
            if (!merged.presentAtObservationStart)
                merged.presentAtObservationStart = stored->presentAtObservationStart;
        }
        // Called after the merge, so it works on the item with the stored values already filled
        // in.
        merged.requireReviewAfterUndo();
        // Reached without a value only when neither the new item nor a stored one of the same
        // version had a date. Saving an unchanged file again therefore keeps its first date.
        if (!merged.firstSeenAt) merged.firstSeenAt = support::Date::now();

        // The item's own row is left out of the check, so saving it again under the same path is
        // no conflict.
        bool takenByOther = false;
        db.query("SELECT id FROM library_items WHERE source_path = ?", {sourcePath},
                 [&](const support::Statement& row) {
                     if (!row.isNull(0) && row.columnText(0) != idText) takenByOther = true;
                 });
        // Thrown before the INSERT, whose ON CONFLICT clause covers the id only. The caller thus
        // gets an error that names the URL.
        if (takenByOther) throw DocumentLibraryStoreError::sourceURLAlreadyExists(merged.sourceURL);

        db.execute(
            "INSERT INTO library_items (id, root_id, source_path, state, payload)\n"
            "VALUES (?, ?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET root_id = excluded.root_id, source_path = excluded.source_path,\n"
            "state = excluded.state, payload = excluded.payload",
            {idText, uuidValue(merged.rootID), sourcePath, rawValue(merged.state),
             payloadValue(merged.toJson())});
    });
}

}  // namespace document_library
