#include "decoded_item_cache.hpp"

#include <optional>
#include <utility>

#include "library_item_payload.hpp"
#include "support/error.hpp"
#include "support/sqlite.hpp"

namespace document_library {

std::size_t DecodedItemCache::earlierPosition(std::string_view id) {
    if (next_ < entries_.size() && entries_[next_] && entries_[next_]->id == id) return next_;
    if (positionById_.empty() && !entries_.empty()) {
        positionById_.reserve(entries_.size());
        for (std::size_t index = 0; index < entries_.size(); ++index)
            if (entries_[index]) positionById_.emplace(entries_[index]->id, index);
    }
    const auto found = positionById_.find(id);
    if (found == positionById_.end() || !entries_[found->second]) return entries_.size();
    return found->second;
}

std::shared_ptr<const std::vector<LibraryItem>> DecodedItemCache::items(support::Connection& db,
                                                                      std::string_view sql) {
    const std::lock_guard lock(mutex_);
    const support::Connection::ChangeStamp stamp = db.changeStamp();
    if (list_ && stamp == listStamp_) return list_;
    positionById_.clear();
    next_ = 0;
    std::vector<std::unique_ptr<Entry>> kept;
    kept.reserve(entries_.size());
    // Where each kept entry came from, so that a failed read can put the
    // reused entries back.
    std::vector<std::size_t> origins;
    origins.reserve(entries_.size());
    // The items decoded by this read, by row; a reused row's stays empty
    // and is copied from list_ only if a new list is needed.
    std::vector<std::optional<LibraryItem>> decoded;
    decoded.reserve(entries_.size());
    // Whether every row so far is the previous read's row at the same place.
    bool samePlaces = true;
    try {
        db.query(sql, {}, [&](const support::Statement& row) {
            const auto idColumn = row.columnIndex("id");
            const auto payloadColumn = row.columnIndex("payload");
            if (!idColumn || !payloadColumn || row.isNull(*payloadColumn))
                throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
            const std::string_view id = row.columnBytesView(*idColumn);
            const std::string_view payload = row.columnBytesView(*payloadColumn);
            const std::size_t earlier = earlierPosition(id);
            if (earlier < entries_.size() && entries_[earlier]->payload == payload) {
                samePlaces = samePlaces && earlier == kept.size();
                kept.push_back(std::move(entries_[earlier]));
                origins.push_back(earlier);
                decoded.emplace_back();
                next_ = earlier + 1;
                return;
            }
            samePlaces = false;
            decoded.emplace_back(decodeLibraryItemPayload(payload));
            kept.push_back(std::make_unique<Entry>(Entry{std::string(id), std::string(payload), 0}));
            origins.push_back(entries_.size());
        });
    } catch (...) {
        for (std::size_t index = 0; index < kept.size(); ++index)
            if (origins[index] < entries_.size()) entries_[origins[index]] = std::move(kept[index]);
        positionById_.clear();
        throw;
    }
    const bool unchanged = samePlaces && list_ && kept.size() == entries_.size();
    positionById_.clear();
    if (!unchanged) {
        auto items = std::make_shared<std::vector<LibraryItem>>();
        items->reserve(kept.size());
        for (std::size_t row = 0; row < kept.size(); ++row) {
            if (decoded[row])
                items->push_back(std::move(*decoded[row]));
            else
                items->push_back((*list_)[kept[row]->position]);
            kept[row]->position = row;
        }
        list_ = std::move(items);
    }
    entries_ = std::move(kept);
    listStamp_ = stamp;
    return list_;
}

}  // namespace document_library
