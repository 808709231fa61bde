#include "decoded_item_cache.hpp"

#include <utility>

#include "payload_rows.hpp"
#include "support/error.hpp"
#include "support/sqlite.hpp"

namespace document_library {

std::vector<LibraryItem> DecodedItemCache::items(support::Connection& db, std::string_view sql) {
    const std::lock_guard lock(mutex_);
    std::unordered_map<std::string, Entry> kept;
    kept.reserve(entries_.size());
    std::vector<LibraryItem> items;
    db.query(sql, {}, [&](const support::Statement& row) {
        const auto idColumn = row.columnIndex("id");
        if (!idColumn) throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
        std::string id = row.columnText(*idColumn);
        std::string payload = payloadBytes(row);
        const auto earlier = entries_.find(id);
        if (earlier != entries_.end() && earlier->second.payload == payload) {
            items.push_back(earlier->second.item);
            kept.insert_or_assign(std::move(id), std::move(earlier->second));
            entries_.erase(earlier);
            return;
        }
        LibraryItem item = LibraryItem::fromJson(support::decodeJson(payload));
        items.push_back(item);
        kept.insert_or_assign(std::move(id), Entry{std::move(payload), std::move(item)});
    });
    entries_ = std::move(kept);
    return items;
}

}  // namespace document_library
