#pragma once
// The soft-mask candidate: an image stage (or the retained one, when
// usable) and a second MuPDF stage running "downsample-soft-masks", through
// intermediates named from the candidate's id + "-image-stage" and
// "-mask-stage".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_resource_locator.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionCandidate;

struct PDFCompressionSoftMaskCandidateGenerator {
    PDFCompressionBoundCommandRunner runner;
    // Where the script is; the engine's bundles unless a test says otherwise.
    std::function<std::optional<support::FileURL>()> scriptURL = [] {
        return PDFCompressionResourceLocator::downsampleSoftMasksScriptURL();
    };

    // failedToCreateOutput for a candidate that is not MuPDF's, no planned
    // arguments, a missing script or a source size without an output limit,
    // all before any file is made; temporaryWorkspaceUnavailable when the
    // run folder is quarantined before a stage. Tool, folder, lease and
    // cancellation errors pass on. Neither stage file outlives the call
    // (except a first stage file when the second cannot be created: the run
    // folder's clean-up takes it); the output is never removed.
    void generate(const PDFCompressionCandidate& candidate, const support::FileURL& source, std::int64_t sourceSize,
                  const support::FileURL& output, int outputDescriptor,
                  const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                  PDFCompressionOwnedCandidateDirectory& candidateDirectory,
                  const PDFCompressionPublishedOutput* imageStage) const;
};

}  // namespace media_compression
