#pragma once
// The JPEG evidence of one analysis: the page scans register every image
// stream they paint (with the highest resolution it is placed at, when it is
// placed upright), and afterwards each stream is classified as a fully
// checked JPEG, as lossless, or not at all. Owned by one analysis, used on
// one thread. Any bound hit during registration leaves no evidence at all,
// so a document is never judged on part of its images.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_jpeg_evidence.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

class PDFJPEGInspection {
public:
    static constexpr std::size_t kMaximumStreams = 64;
    static constexpr std::size_t kMaximumInspectedGraphics = 256;
    static constexpr std::int64_t kMaximumSourceBytes = 1048576;
    static constexpr std::int64_t kReadBudget = 4194304;
    static constexpr std::int64_t kMaximumImageBytes = 262144;

    struct RegisteredStream {
        pdfmodel::PdfObj stream;
        std::optional<double> maximumDPI;  // none once any placement was not upright
    };

    explicit PDFJPEGInspection(std::int64_t sourceBytesInMemory) : sourceBytes(sourceBytesInMemory) {}
    PDFJPEGInspection(const PDFJPEGInspection&) = delete;
    PDFJPEGInspection& operator=(const PDFJPEGInspection&) = delete;

    // One placement of an image stream; `maximumDPI` is absent when the
    // placement is rotated or skewed. ("register" itself is a C++ keyword.)
    void registerStream(const pdfmodel::PdfObj& stream, const std::string& identity, std::optional<double> maximumDPI);

    // Whether the scans inspected this image or form dictionary: never once
    // the inspection is limited.
    bool inspected(const pdfmodel::PdfObj& dictionary) const;

    // Evidence by identity text. Throws support::CancellationError when the
    // calling thread's task is cancelled, and nothing else.
    std::map<std::string, PDFJPEGImageEvidence> inspect() const;
    // The same, asking `cancellation` instead of the calling thread's task.
    std::map<std::string, PDFJPEGImageEvidence> inspect(const PDFCompressionCancellationContext& cancellation) const;

    std::int64_t sourceBytes;
    // Ordered by identity text, so that the read budget goes to the same
    // images on every run.
    std::map<std::string, RegisteredStream> streams;
    bool limited = false;
    // Identities (pdfmodel::objectIdentity) of the image and form
    // dictionaries the scans inspected.
    std::set<std::uintptr_t> inspectedGraphics;
};

}  // namespace media_compression
