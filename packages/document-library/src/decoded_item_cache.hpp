#pragma once
// Items decoded by earlier reads of the whole item list, kept so that a
// reload decodes only the rows whose stored bytes changed. An entry is
// reused only when the row's id and its payload bytes are both the same
// as when it was decoded: decoding is a function of those bytes alone, so
// a reused item is exactly what decoding the row again would give.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document_library/library_item.hpp"
#include "document_library/library_item_list.hpp"
#include "support/sqlite.hpp"

namespace document_library {

class DecodedItemCache {
public:
    // Every row of the query (selecting `id` and `payload`), in its order,
    // decoding only rows not seen with these bytes by the previous call.
    // Rows gone since then are forgotten. A bad row fails the whole read;
    // the entries reused before it are then forgotten too, which costs no
    // more than decoding them again. When every row comes back with the
    // same bytes in the same place, the previous call's list is handed out
    // again: the list is never changed once handed out. Otherwise the new
    // list shares every reused row's item with the previous one.
    // When no row of the database changed since the previous call on this
    // connection, that list comes back without reading the rows: the same
    // query over the same rows gives the same list. One cache serves one
    // query on one database.
    std::shared_ptr<const LibraryItemList> items(support::Connection& db, std::string_view sql);

private:
    // A row's id and payload bytes, kept in blocks, so that a read of
    // thousands of rows allocates for them a few times instead of twice per
    // row, and a later read that reuses the row copies nothing.
    struct Entry {
        std::string_view id;
        std::string_view payload;
        // Where the row's item is in list_; the item itself is kept only
        // there (and shared by the lists made after it), so that no read
        // copies an item.
        std::size_t position = 0;
    };
    // Bytes copied into blocks that never grow, so that views of them
    // stay valid as long as the blocks are kept.
    class Blocks {
    public:
        std::string_view copy(std::string_view bytes);
        std::size_t used() const noexcept { return used_; }

    private:
        std::vector<std::string> blocks_;
        std::size_t used_ = 0;
    };
    // The position in entries_ of the previous read's entry for this row,
    // or entries_.size(). The rows mostly come back in the previous order,
    // so the entry after the last one found is tried before the index by id.
    std::size_t earlierPosition(std::string_view id);
    void compactWhenMostlyStale();

    std::mutex mutex_;
    // The previous read's rows in its order, and the bytes of every row
    // read since the blocks were last compacted: blocks are only appended
    // to, so the index may keep views of these ids while a read runs.
    std::vector<Entry> entries_;
    Blocks bytes_;
    // The previous read's entries that the running read reuses already.
    std::vector<bool> taken_;
    std::unordered_map<std::string_view, std::size_t> positionById_;
    std::size_t next_ = 0;
    // The list the previous read handed out: the items of entries_, in
    // their order.
    std::shared_ptr<const LibraryItemList> list_;
    // Where the database stood when list_ was read.
    support::Connection::ChangeStamp listStamp_;
};

}  // namespace document_library
