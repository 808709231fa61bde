#pragma once
// The font-subset stage run on a retained image-stage output instead of the
// source, for candidates planned as font subset after the image stage: a
// MuPDF candidate with "-S" whose twin ran the same command without it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionCommandRunning;
class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionCandidate;

struct PDFCompressionFontStage {
    // The retained image stage is used only up to this size.
    static constexpr std::int64_t maximumRetainedBytes = 16'777'216;
    // The reading limit of the digests of the copied image stage.
    static constexpr std::int64_t digestLimitBytes = 4'294'967'296;

    // Each eligible direct candidate whose twin is in the list is replaced
    // by its font-stage form right behind that twin (which moves up when it
    // came later); later duplicate ids are dropped, everything else keeps
    // its order.
    static std::vector<PDFCompressionCandidate> ordered(const std::vector<PDFCompressionCandidate>& candidates);
    // A MuPDF candidate (direct or font stage) re-encoding lossy colour
    // images as "jpeg:72" with exactly one "-S".
    static bool eligible(const PDFCompressionCandidate& candidate);
    // Whether `parent` is the direct twin of `subset`: the same arguments
    // without "-S", the same environment, working folder, time limit and
    // executable revision.
    static bool matches(const PDFCompressionCandidate& parent, const PDFCompressionCandidate& subset);
    // The font-stage form: the id and signature with "-font-stage-v1", the
    // execution fontSubsetAfterImage, the rest unchanged.
    static PDFCompressionCandidate fontStageForm(const PDFCompressionCandidate& candidate);

    // True when the candidate's output was written from `retained` (copied
    // into the run folder as the candidate's id + "-font-input" and font
    // subset by MuPDF); false, having written nothing, when the stage
    // cannot be used, so that the caller runs the planned command. The
    // copy is removed on every way out. Errors: failedToCreateOutput (the
    // copy's identity, a copy changed by the run), temporaryWorkspaceUnavailable
    // (quarantined run folder); cancellation, tool, folder, digest and lease
    // errors pass on.
    static bool generateIfUsable(const PDFCompressionCandidate& candidate, const PDFCompressionPublishedOutput* retained,
                                 const support::FileURL& output, int outputDescriptor, std::int64_t outputLimit,
                                 PDFCompressionOwnedCandidateDirectory& directory,
                                 const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                                 const PDFCompressionCommandRunning& runner,
                                 const std::function<void()>& beforeSpawn = {});
};

}  // namespace media_compression
