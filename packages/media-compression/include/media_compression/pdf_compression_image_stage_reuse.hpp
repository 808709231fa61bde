#pragma once
// An output an earlier candidate of the same run already produced, used as
// the first stage of a staged candidate: found among the run's outputs, and
// copied into a fresh intermediate between two digests.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionCandidate;
struct PDFGeneratedCandidate;

struct PDFCompressionImageStageReuse {
    // The largest copy: the bytes are held in memory.
    static constexpr std::int64_t maximumCopyBytes = 16'777'216;
    static constexpr std::int64_t digestLimitBytes = 4'294'967'296;

    // For a MuPDF soft-mask candidate the first generated twin that ran the
    // same command (direct or font stage, same executable revision); for a
    // font-stage candidate its font-stage twin; then the owned output with
    // that twin's file URL. Nothing for any other candidate.
    static const PDFCompressionPublishedOutput* find(const PDFCompressionCandidate& candidate,
                                                     const std::vector<PDFGeneratedCandidate>& generated,
                                                     const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& owned);

    // Writes the retained output's bytes into the registered file `to` and
    // returns true; false, having read nothing, when there is no retained
    // output, `maximumBytes` is above 16 MiB or below its size.
    // failedToCreateOutput when the output changes between its digests or
    // does not read as digested; folder, digest and cancellation errors pass
    // on. `afterCopyBeforeVerification` runs once the bytes were read.
    static bool copyIfUsable(const PDFCompressionPublishedOutput* retained, const support::FileURL& to,
                             PDFCompressionOwnedCandidateDirectory& directory, std::int64_t maximumBytes,
                             const std::function<void()>& afterCopyBeforeVerification = {});
};

}  // namespace media_compression
