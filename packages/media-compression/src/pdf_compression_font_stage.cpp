#include "media_compression/pdf_compression_font_stage.hpp"

namespace media_compression {

// The second stage is not built yet: it is never usable, so every such
// candidate runs its own planned command.
bool PDFCompressionFontStage::generateIfUsable(const PDFCompressionCandidate&, const PDFCompressionPublishedOutput*,
                                               const support::FileURL&, int, std::int64_t,
                                               PDFCompressionOwnedCandidateDirectory&,
                                               const std::shared_ptr<const PDFCompressionExecutableLease>&,
                                               const PDFCompressionCommandRunning&, const std::function<void()>&) {
    return false;
}

}  // namespace media_compression
