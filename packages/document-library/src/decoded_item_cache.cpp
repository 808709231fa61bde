#include "decoded_item_cache.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "library_item_payload.hpp"
#include "support/error.hpp"
#include "support/sqlite.hpp"

namespace document_library {

std::string_view DecodedItemCache::Blocks::copy(std::string_view bytes) {
    constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes.size()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(kBlockSize, bytes.size()));
    }
    std::string& block = blocks_.back();
    const std::size_t start = block.size();
    block.append(bytes);
    used_ += bytes.size();
    return std::string_view(block).substr(start, bytes.size());
}

// Rows that changed or went leave their old bytes behind; once those
// outweigh the rows still read, the current rows move to fresh blocks.
void DecodedItemCache::compactWhenMostlyStale() {
    std::size_t current = 0;
    for (const auto& entry : entries_) current += entry.id.size() + entry.payload.size();
    if (bytes_.used() <= 2 * current + (std::size_t{1} << 20)) return;
    Blocks fresh;
    for (auto& entry : entries_) {
        entry.id = fresh.copy(entry.id);
        entry.payload = fresh.copy(entry.payload);
    }
    bytes_ = std::move(fresh);
}

std::size_t DecodedItemCache::earlierPosition(std::string_view id) {
    if (next_ < entries_.size() && !taken_[next_] && entries_[next_].id == id) return next_;
    if (positionById_.empty() && !entries_.empty()) {
        positionById_.reserve(entries_.size());
        for (std::size_t index = 0; index < entries_.size(); ++index)
            positionById_.emplace(entries_[index].id, index);
    }
    const auto found = positionById_.find(id);
    if (found == positionById_.end() || taken_[found->second]) return entries_.size();
    return found->second;
}

std::shared_ptr<const LibraryItemList> DecodedItemCache::items(support::Connection& db, std::string_view sql) {
    const std::lock_guard lock(mutex_);
    const support::Connection::ChangeStamp stamp = db.changeStamp();
    if (list_ && stamp == listStamp_) return list_;
    positionById_.clear();
    next_ = 0;
    taken_.assign(entries_.size(), false);
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    // The items decoded by this read, by row; a reused row's stays empty
    // and is shared from list_ only if a new list is needed.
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
            if (earlier < entries_.size() && entries_[earlier].payload == payload) {
                samePlaces = samePlaces && earlier == kept.size();
                taken_[earlier] = true;
                kept.push_back(entries_[earlier]);
                decoded.emplace_back();
                next_ = earlier + 1;
                return;
            }
            samePlaces = false;
            decoded.emplace_back(decodeLibraryItemPayload(payload));
            kept.push_back(Entry{bytes_.copy(id), bytes_.copy(payload), 0});
        });
    } catch (...) {
        // The previous read's entries stay as they were; the bytes copied
        // meanwhile wait for the next compaction.
        positionById_.clear();
        throw;
    }
    const bool unchanged = samePlaces && list_ && kept.size() == entries_.size();
    positionById_.clear();
    if (!unchanged) {
        auto items = std::make_shared<LibraryItemList>();
        items->reserve(kept.size());
        for (std::size_t row = 0; row < kept.size(); ++row) {
            if (decoded[row])
                items->push_back(std::move(*decoded[row]));
            else
                items->push_back(list_->shared(kept[row].position));
            kept[row].position = row;
        }
        list_ = std::move(items);
    }
    entries_ = std::move(kept);
    compactWhenMostlyStale();
    listStamp_ = stamp;
    return list_;
}

}  // namespace document_library
