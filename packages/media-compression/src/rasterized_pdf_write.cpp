/*
 * Rewrites a PDF as page images into a descriptor the caller already holds open. The source is
 * opened and checked first, then the output is emptied, the pages are written through a
 * size-limited writer, and the result is synced to disk. Cancellation is checked between these
 * stages, and every failure leaves as an exception.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "media_compression/pdf_byte_writer.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/rasterized_pdf_writer.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"

namespace media_compression {
namespace {

constexpr std::int64_t kSmallestDPI = 36;
constexpr std::int64_t kLargestDPI = 300;


// A pipe or a folder is refused before a byte goes anywhere; a file with
// earlier contents starts again from nothing.
void prepareOutput(int descriptor) {
    struct stat status {};
    // Truncating does not move the file offset, so without the seek new bytes would land after a
    // gap of zeros.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ::ftruncate(descriptor, 0) != 0 ||
        ::lseek(descriptor, 0, SEEK_SET) != 0)
        throw PDFCompressionProcessorError::failedToCreateOutput();
}

}  // namespace

void RasterizedPDFWriter::write(const std::string& sourcePath, int outputDescriptor, std::int64_t jpegQuality,
                                std::int64_t maximumDPI, RasterizedPDFColorMode colorMode,
                                std::int64_t maximumOutputBytes) {
    support::throwIfCancelled();
    const auto document = pdfmodel::Document::open(sourcePath);
    if (!document || document->pageCount() < 1) throw PDFCompressionProcessorError::failedToReadPDF();
    const std::int64_t dpi = std::clamp(maximumDPI, kSmallestDPI, kLargestDPI);
    support::throwIfCancelled();
    // Comes after the source checks, so an unreadable PDF leaves the output's earlier contents
    // alone.
    prepareOutput(outputDescriptor);
    // Turns a percentage into a fraction: 75 becomes 0.75, 0 becomes 0.01 and 150 becomes 1.0.
    const double quality = std::clamp(static_cast<double>(jpegQuality) / 100.0, 0.01, 1.0);
    PDFByteWriter writer(outputDescriptor, maximumOutputBytes);
    writePages(*document, writer, dpi, quality, colorMode);
    support::throwIfCancelled();
    if (support::systemCalls().fsync(outputDescriptor) != 0) throw support::posixError(errno);
}

}  // namespace media_compression
