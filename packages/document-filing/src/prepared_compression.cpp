#include <sys/stat.h>

#include <utility>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_plan.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"

namespace document_filing {

using support::FileURL;

namespace {

// The size as the file manager reports a file's attributes (the entry
// itself, not a link's target); its errors are the platform's read errors.
std::int64_t attributeSize(const FileURL& url) {
    auto status = support::lstatPath(url.path());
    if (!status) throw support::cocoaReadError(errno);
    return static_cast<std::int64_t>(status->st_size);
}

const media_compression::CompressedPDF& usableResult(const FileURL& sourceURL,
                                                     const media_compression::CompressedPDF& result) {
    const std::int64_t sourceSize = attributeSize(sourceURL);
    if (result.keptOriginal() || result.sizeBytes() < 1 || result.sizeBytes() >= sourceSize)
        throw support::cocoaError(support::CocoaCode::fileWriteUnknown);
    return result;
}

}  // namespace

FilingPreparedCompression::FilingPreparedCompression(const FileURL& sourceURL,
                                                     media_compression::CompressedPDF result)
    // Braces evaluate left to right: the result is judged before its file
    // is read.
    : FilingPreparedCompression{usableResult(sourceURL, result).fileURL(),
                                DocumentHash::hash(result.fileURL()), result.sizeBytes()} {}

FilingPreparedCompression::FilingPreparedCompression(const FileURL& artifactURL,
                                                     std::string fingerprint,
                                                     std::int64_t byteCount)
    : artifactURL_(artifactURL.standardized()),
      fingerprint_(std::move(fingerprint)),
      byteCount_(byteCount) {
    // A relative path could not be journalled as the copies' source, and
    // would name whatever the working folder holds when it is deleted.
    if (!artifactURL.path().starts_with('/'))
        throw support::cocoaError(support::CocoaCode::fileReadInvalidFileName);
    const std::int64_t size = attributeSize(artifactURL);
    if (byteCount_ < 1 || size != byteCount_) throw FilingError::preparedChanged(artifactURL);
    if (DocumentHash::hash(artifactURL) != fingerprint_) throw FilingError::preparedChanged(artifactURL);
}

}  // namespace document_filing
