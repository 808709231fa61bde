#pragma once
// Appends to a file through a descriptor it never closes, refusing to let
// the file grow beyond a byte limit.
#include <cstdint>
#include <string_view>

namespace media_compression {

class PDFByteWriter {
public:
    PDFByteWriter(int descriptor, std::int64_t maximumOutputBytes) noexcept
        : descriptor_(descriptor), maximumOutputBytes_(maximumOutputBytes) {}

    // Checks for cancellation before and after; failedToCreateOutput, with
    // nothing written, when the file would pass the limit (it may reach
    // it); a failed write raises its POSIX error.
    void append(std::string_view bytes);

    int descriptor() const noexcept { return descriptor_; }
    std::int64_t maximumOutputBytes() const noexcept { return maximumOutputBytes_; }
    // Bytes written so far: where the next piece starts.
    std::int64_t offset() const noexcept { return offset_; }

private:
    int descriptor_;
    std::int64_t maximumOutputBytes_;
    std::int64_t offset_ = 0;
};

}  // namespace media_compression
