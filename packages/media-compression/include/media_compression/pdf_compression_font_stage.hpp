#pragma once
// The font-subset stage run on a retained image-stage output instead of the
// source, for candidates planned as font subset after the image stage.
#include <cstdint>
#include <functional>
#include <memory>

#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionCommandRunning;
class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionCandidate;

struct PDFCompressionFontStage {
    // True when the candidate's output was written from `retained` (copied
    // into the run folder as the candidate's id + "-font-input" and font
    // subset by MuPDF); false, having written nothing, when the stage
    // cannot be used, so that the caller runs the planned command. Errors
    // (cancellation, tool, folder, lease) pass on.
    static bool generateIfUsable(const PDFCompressionCandidate& candidate, const PDFCompressionPublishedOutput* retained,
                                 const support::FileURL& output, int outputDescriptor, std::int64_t outputLimit,
                                 PDFCompressionOwnedCandidateDirectory& directory,
                                 const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                                 const PDFCompressionCommandRunning& runner,
                                 const std::function<void()>& beforeSpawn = {});
};

}  // namespace media_compression
