#pragma once
// What the source snapshot compares of a file: one status read of a
// descriptor. Equal records mean the same file, unchanged as far as the
// status tells; the identity fields leave out the mode and link count.
#include <cstdint>

namespace media_compression {

struct FileMetadata {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    // Seconds since 1970 times 10^9 plus the nanoseconds.
    std::int64_t modificationNanoseconds = 0;
    std::uint16_t mode = 0;
    std::uint64_t linkCount = 0;

    // failedToReadPDF when the status cannot be read or does not fit.
    static FileMetadata ofDescriptor(int descriptor);

    bool sameIdentity(const FileMetadata& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modificationNanoseconds == other.modificationNanoseconds;
    }
    bool isRegularFile() const;

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

}  // namespace media_compression
