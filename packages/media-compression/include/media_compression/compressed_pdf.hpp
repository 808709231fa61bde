#pragma once
// The result of one compression request: the published file and the proof
// of what was compressed. Only the compression pipeline builds it; filing,
// the filing workflow and the inspector read it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class CompressedPDF {
public:
    CompressedPDF(support::FileURL fileURL, std::int64_t sizeBytes, std::int64_t pageCount,
                  PDFCompressionMode mode, std::string usedStrategy, bool keptOriginal,
                  std::string outputFileExtension, std::vector<std::string> diagnostics,
                  PDFCompressionContentRevision sourceRevision,
                  PDFCompressionContentRevision outputRevision)
        : fileURL_(std::move(fileURL)),
          sizeBytes_(sizeBytes),
          pageCount_(pageCount),
          mode_(mode),
          usedStrategy_(std::move(usedStrategy)),
          keptOriginal_(keptOriginal),
          outputFileExtension_(std::move(outputFileExtension)),
          diagnostics_(std::move(diagnostics)),
          sourceRevision_(std::move(sourceRevision)),
          outputRevision_(std::move(outputRevision)) {}

    // "<UUID>-compressed.pdf" in the caller's output folder.
    const support::FileURL& fileURL() const noexcept { return fileURL_; }
    // The published file's size, equal to outputRevision().size.
    std::int64_t sizeBytes() const noexcept { return sizeBytes_; }
    std::int64_t pageCount() const noexcept { return pageCount_; }
    PDFCompressionMode mode() const noexcept { return mode_; }
    // The winning strategy, or "Original kept: " and the reason.
    const std::string& usedStrategy() const noexcept { return usedStrategy_; }
    // True when the published bytes are the source's own.
    bool keptOriginal() const noexcept { return keptOriginal_; }
    const std::string& outputFileExtension() const noexcept { return outputFileExtension_; }
    const std::vector<std::string>& diagnostics() const noexcept { return diagnostics_; }
    const PDFCompressionContentRevision& sourceRevision() const noexcept { return sourceRevision_; }
    const PDFCompressionContentRevision& outputRevision() const noexcept { return outputRevision_; }

private:
    support::FileURL fileURL_;
    std::int64_t sizeBytes_;
    std::int64_t pageCount_;
    PDFCompressionMode mode_;
    std::string usedStrategy_;
    bool keptOriginal_;
    std::string outputFileExtension_;
    std::vector<std::string> diagnostics_;
    PDFCompressionContentRevision sourceRevision_;
    PDFCompressionContentRevision outputRevision_;
};

}  // namespace media_compression
