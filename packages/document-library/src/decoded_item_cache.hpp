#pragma once
// Items decoded by earlier reads of the whole item list, kept so that a
// reload decodes only the rows whose stored bytes changed. An entry is
// reused only when the row's id and its payload bytes are both the same
// as when it was decoded: decoding is a function of those bytes alone, so
// a reused item is exactly what decoding the row again would give.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "document_library/library_item.hpp"

namespace support {
class Connection;
}

namespace document_library {

class DecodedItemCache {
public:
    // Every row of the query (selecting `id` and `payload`), in its order,
    // decoding only rows not seen with these bytes by the previous call.
    // Rows gone since then are forgotten. A bad row fails the whole read;
    // the entries reused before it are then forgotten too, which costs no
    // more than decoding them again.
    std::vector<LibraryItem> items(support::Connection& db, std::string_view sql);

private:
    struct Entry {
        std::string payload;
        LibraryItem item;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace document_library
