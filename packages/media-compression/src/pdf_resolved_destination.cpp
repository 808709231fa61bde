/*
 * Joins target, fit and coordinates with colons, as in page:0:XYZ:i:72:i:720:null; the user unit
 * is left out.
 */
#include "media_compression/pdf_resolved_destination.hpp"

namespace media_compression {

std::string PDFResolvedDestination::canonical() const {
    std::string text = target + ":" + fit;
    for (const auto& coordinate : coordinates) text += ":" + coordinate.canonical;
    return text;
}

}  // namespace media_compression
