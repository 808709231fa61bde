/*
 * Lists a folder's entry names in sorted order through an already open descriptor, all or nothing:
 * a negative limit, a read error or one entry too many gives no list instead of a partial one.
 */
#include "media_compression/pdf_compression_private_artifact_root.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "support/unique_fd.hpp"

namespace media_compression {

std::optional<std::vector<std::string>> PDFCompressionPrivateArtifactRoot::directoryEntryNames(
    int directoryDescriptor, int maximumCount, const EntryReader& entryReader) {
    if (maximumCount < 0) return std::nullopt;
    // A descriptor of our own: the stream takes it over and closes it.
    const int own = support::openatCloexec(directoryDescriptor, ".", O_RDONLY | O_DIRECTORY);
    if (own < 0) return std::nullopt;
    DIR* stream = ::fdopendir(own);
    if (stream == nullptr) {
        ::close(own);
        return std::nullopt;
    }
    const EntryReader read = entryReader ? entryReader : EntryReader([](DIR* d) { return ::readdir(d); });
    std::vector<std::string> names;
    bool failed = false;
    for (;;) {
        // A null entry means either the end or an error, and only errno tells them apart, hence
        // the reset before each read.
        errno = 0;
        dirent* entry = read(stream);
        if (entry == nullptr) {
            failed = errno != 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // With a limit of 2, a third entry fails the listing; a limit of 0 accepts just an empty
        // folder.
        if (names.size() >= static_cast<std::size_t>(maximumCount)) {
            failed = true;
            break;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    if (failed) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace media_compression
