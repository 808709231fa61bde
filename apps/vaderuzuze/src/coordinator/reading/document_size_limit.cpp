/*
 * Enforces the size limit for reading and words the refusal. The same check serves twice: directly
 * on a known byte count, and as the callback handed to the fingerprint capture.
 */
#include "coordinator/reading/document_size_limit.hpp"

#include <string>
#include <utility>

#include "coordinator/operations/error_text.hpp"

namespace vaderuzuze {
namespace {

// "64,0 GiB", the tenths rounded up: a file just above the limit must not
// read as the limit itself.
std::string gibibyteText(std::int64_t byteCount) {
    constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
    // Whole gibibytes and remainder are scaled apart, so the full byte count is never multiplied
    // by ten. One byte above 2 GiB gives 20 + 1 = 21 tenths, "2,1 GiB"; exactly 2 GiB stays at 20,
    // "2,0 GiB".
    const std::int64_t tenths =
        byteCount / gibibyte * 10 + (byteCount % gibibyte * 10 + gibibyte - 1) / gibibyte;
    return decimalText(tenths / 10) + "," + decimalText(tenths % 10) + " GiB";
}

}  // namespace

DocumentReadingError::DocumentReadingError(Code code, std::string description)
    : support::Error(std::string(kDocumentReadingDomain), static_cast<int>(code), std::move(description)) {}

DocumentReadingError DocumentReadingError::tooLarge(std::int64_t byteCount) {
    return DocumentReadingError(Code::tooLarge, "Datei zu gro\u00DF: " + gibibyteText(byteCount) +
                                                    " (gelesen werden Dateien bis " +
                                                    gibibyteText(kLargestReadableDocumentBytes) + ")");
}

void refuseOversizedDocument(std::int64_t byteCount) {
    // A file of exactly the limit still passes.
    if (byteCount > kLargestReadableDocumentBytes) throw DocumentReadingError::tooLarge(byteCount);
}

file_renaming::RenameFingerprint captureDocumentFingerprint(const support::FileURL& url) {
    return file_renaming::RenameFingerprint::capture(url, &refuseOversizedDocument);
}

}  // namespace vaderuzuze
