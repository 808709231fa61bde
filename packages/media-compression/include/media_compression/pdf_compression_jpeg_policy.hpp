#pragma once
// Whether the automatic mode leaves a document's JPEG images as they are:
// only when every image drawn is known, none is inline, and each JPEG is
// drawn at no more than 1.2 times the mode's image resolution with the
// standard tables of the mode's quality, so that a rewrite would gain
// nothing but generation loss. And the MuPDF options that keep lossy
// images while lossless ones are still recompressed.
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_mode.hpp"

namespace media_compression::PDFCompressionJPEGPolicy {

bool preservesExistingJPEGs(PDFCompressionMode mode, const PDFCompressionAnalysis& analysis);

// The four lossy subsample options lose their values; both lossy recompress
// methods become "never".
std::vector<std::string> preservingArguments(const std::vector<std::string>& arguments);

}  // namespace media_compression::PDFCompressionJPEGPolicy
