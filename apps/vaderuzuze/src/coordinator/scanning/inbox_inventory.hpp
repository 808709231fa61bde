#pragma once
// What the inbox sees of a folder without reading any document: the PDFs
// below a watched folder with their stamps, and the stamp of one file now.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "coordinator/scanning/local_files.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

// One PDF as an inventory saw it.
struct ObservedPDF {
    support::FileURL url;       // standardized
    std::string stamp;          // support::fileStampText of its lstat status
    support::Date modifiedAt;   // modification time in whole seconds
    std::int64_t byteCount = 0; // the size the stamp holds

    friend bool operator==(const ObservedPDF&, const ObservedPDF&) = default;
};

struct InboxInventoryResult {
    std::vector<ObservedPDF> files;  // sorted by path bytes
    bool complete = true;            // false when an entry or folder could not be read
    std::vector<std::string> notes;  // at most kMaximumNotes, in the order they arose

    static constexpr std::size_t kMaximumNotes = 5;
};

// The file-system calls of an inventory are support's system-call table and
// its folder walk; tests replace single calls there to make one folder
// unreadable or one entry a placeholder.
struct InboxInventory {
    InboxInventory() = delete;

    // Every regular *.pdf file below the folder (any case of the extension),
    // never following a link, leaving out hidden entries, package contents,
    // placeholders and the excluded folders with everything below them.
    // Throws 257 when the folder's path runs through a link, 260 when it is
    // missing or no folder, and the read error of the cause (257 only for
    // EACCES and EPERM) when it cannot be opened; a folder's error speaks
    // of a folder and names it. Blocking.
    static InboxInventoryResult scan(const support::FileURL& folder,
                                     const std::vector<support::FileURL>& exclusions);

    // The file as it is now. Throws 260 naming the file when it is missing,
    // the read error of the cause when it cannot be examined (257 only for
    // EACCES and EPERM), and 257 when its path runs through a link or it is
    // not a regular file or a placeholder. Blocking.
    static ObservedPDF current(const support::FileURL& file);

    // Runs body on the calling thread with the downloading of placeholder
    // content switched off, and returns its result or rethrows its error.
    template <typename Body>
    static decltype(auto) withoutMaterializing(Body&& body) {
        MaterializationOffScope scope;
        return std::forward<Body>(body)();
    }
};

}  // namespace vaderuzuze
