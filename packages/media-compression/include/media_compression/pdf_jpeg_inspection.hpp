#pragma once
// The image streams one analysis draws, gathered by the content scanner for
// the JPEG evidence of a small document.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

class PDFJPEGInspection {
public:
    static constexpr std::size_t kMaximumStreams = 64;
    static constexpr std::size_t kMaximumGraphics = 256;

    explicit PDFJPEGInspection(std::int64_t sourceBytes) : sourceBytes(sourceBytes) {}

    // ("register" is a keyword of the language.) Records one drawing of an image stream: its dictionary joins
    // `inspectedGraphics` (with 256 there already, `limited` is set
    // instead); under `identity` the stream is kept with the largest
    // maximum DPI seen, or none once any drawing came without one. A 65th
    // distinct identity is not recorded and sets `limited`.
    void registerStream(const pdfmodel::PdfObj& stream, const std::string& identity, std::optional<double> maximumDPI);

    std::int64_t sourceBytes = 0;
    // Identity text -> the image stream and its largest placed DPI.
    std::map<std::string, std::pair<pdfmodel::PdfObj, std::optional<double>>> streams;
    bool limited = false;
    // Image and form dictionaries, by object identity.
    std::set<std::uintptr_t> inspectedGraphics;
};

}  // namespace media_compression
