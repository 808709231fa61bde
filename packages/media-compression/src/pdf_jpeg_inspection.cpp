#include "media_compression/pdf_jpeg_inspection.hpp"

#include <algorithm>

namespace media_compression {

void PDFJPEGInspection::registerStream(const pdfmodel::PdfObj& stream, const std::string& identity,
                                       std::optional<double> maximumDPI) {
    if (const auto dictionary = stream.streamDictionary()) {
        if (const auto key = pdfmodel::objectIdentity(*dictionary)) {
            if (inspectedGraphics.size() >= kMaximumGraphics)
                limited = true;
            else
                inspectedGraphics.insert(*key);
        }
    }
    const auto known = streams.find(identity);
    if (known != streams.end()) {
        const auto& stored = known->second.second;
        std::optional<double> merged;
        if (stored && maximumDPI) merged = std::max(*stored, *maximumDPI);
        known->second = {stream, merged};
        return;
    }
    if (streams.size() >= kMaximumStreams) {
        limited = true;
        return;
    }
    streams.emplace(identity, std::make_pair(stream, maximumDPI));
}

}  // namespace media_compression
