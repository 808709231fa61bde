/*
 * Appends bytes to a file descriptor under an output limit, keeping a running offset that moves
 * only once the whole chunk is written.
 */
#include "media_compression/pdf_byte_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {


}  // namespace

void PDFByteWriter::append(std::string_view bytes) {
    support::throwIfCancelled();
    std::int64_t end = 0;
    // Checked before any byte goes out: at offset 90 with a limit of 100, 10 bytes pass and 11
    // throw with nothing written.
    if (bytes.size() > static_cast<std::size_t>(INT64_MAX) ||
        __builtin_add_overflow(offset_, static_cast<std::int64_t>(bytes.size()), &end) || end > maximumOutputBytes_)
        throw PDFCompressionProcessorError::failedToCreateOutput();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw support::posixError(errno);
        // Without this, a write that makes no progress would repeat forever.
        if (put == 0) throw support::posixError(EIO);
        done += static_cast<std::size_t>(put);
    }
    offset_ = end;
    support::throwIfCancelled();
}

}  // namespace media_compression
