/*
 * Builds a candidate in three steps: an image stage, a script run that reads the source and the
 * image stage to write a mask stage, and a final clean into the caller's output. The image stage
 * may be copied from an earlier result instead of being produced again. Every tool run goes
 * through one runner that checks the run folder and the stage file before and after. Intermediate
 * files are removed as soon as they are no longer needed, and also on failure.
 */
#include "media_compression/pdf_compression_soft_mask_candidate_generator.hpp"

#include <string>
#include <vector>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_image_stage_reuse.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "pdf_compression_quarantine_refusal.hpp"

namespace media_compression {
namespace {

constexpr const char* kImageStageSuffix = "-image-stage";
constexpr const char* kMaskStageSuffix = "-mask-stage";

[[noreturn]] void failCreating() { throw PDFCompressionProcessorError::failedToCreateOutput(); }

// The run folder's own descriptor of a stage file; a file it does not hold
// cannot be watched while the tool writes it.
int heldDescriptor(const PDFCompressionOwnedCandidateDirectory& directory, const support::FileURL& file) {
    // Entries are keyed by the bare file name, so only the last path component is looked up.
    const auto entry = directory.candidates().find(file.lastPathComponent());
    if (entry == directory.candidates().end()) failCreating();
    return entry->second.descriptor.get();
}

// Called while another exception is being handled. A second error from the removal must not
// replace the one the caller is about to rethrow.
void removeIgnoringErrors(PDFCompressionOwnedCandidateDirectory& directory, const support::FileURL& file) {
    try {
        directory.removeCandidate(file);
    } catch (...) {
        // The run folder's clean-up takes what is left.
    }
}

// Holds references to the arguments of one `generate` call, so it must not outlive that call. The
// size limit is shared by all stages.
struct StageRunner {
    const PDFCompressionSoftMaskCandidateGenerator& generator;
    const PDFCompressionCandidate& candidate;
    const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease;
    PDFCompressionOwnedCandidateDirectory& directory;
    std::int64_t limit;

    // The descriptor must belong to `stageOutput`, since the command receives both. The result of
    // the run is dropped, and success is judged by the checks that follow it.
    void run(std::vector<std::string> arguments, const support::FileURL& stageOutput, int descriptor) const {
        // No tool runs in a folder holding an unverifiable remnant.
        refuseQuarantined(directory);
        directory.verifyPathIdentity();
        directory.verifyCandidate(stageOutput);
        PDFCompressionCommand command(std::move(arguments),
                                      support::FileURL::fromPath(stageOutput.deletingLastPathComponent().path(), true),
                                      candidate.command.environment, candidate.command.timeoutSeconds, stageOutput,
                                      limit, descriptor, true);
        // Without a lease the command runs as built. With one, it is bound to the leased
        // executable before it starts.
        if (executableLease) command = command.bindingExecutable(executableLease);
        (void)generator.runner.run(command);
        // MuPDF may have replaced the file by renaming a temporary sibling
        // over it; a sibling left behind quarantines the folder.
        directory.preserveUnverifiedMuPDFTemporarySibling(stageOutput);
        // After a rename the path names a new file while the folder still holds the old one. The
        // replacement has to be adopted first, or the candidate check below would compare against
        // the replaced file.
        directory.adoptAtomicallyReplacedCandidate(stageOutput);
        directory.verifyPathIdentity();
        directory.verifyCandidate(stageOutput);
    }
};

}  // namespace

// The caller supplies `output` and its open descriptor and keeps responsibility for them: on
// failure only the two intermediate files are removed here.
void PDFCompressionSoftMaskCandidateGenerator::generate(
    const PDFCompressionCandidate& candidate, const support::FileURL& source, std::int64_t sourceSize,
    const support::FileURL& output, int outputDescriptor,
    const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
    PDFCompressionOwnedCandidateDirectory& candidateDirectory, const PDFCompressionPublishedOutput* imageStage) const {
    // The first argument is used as the executable further down, so an empty argument list has to
    // be refused before `front()` is called.
    if (candidate.tool != PDFCompressionCandidateTool::mupdf || candidate.command.arguments.empty()) failCreating();
    const std::optional<support::FileURL> script = scriptURL ? scriptURL() : std::nullopt;
    if (!script) failCreating();
    const auto limit = PDFCompressionTemporaryCapacity::candidateOutputLimit(sourceSize);
    if (!limit) failCreating();
    const std::string& executable = candidate.command.arguments.front();

    const support::FileURL imageStageFile = candidateDirectory.candidateURL(candidate.id + kImageStageSuffix);
    const support::FileURL maskStageFile = candidateDirectory.candidateURL(candidate.id + kMaskStageSuffix);
    const StageRunner stages{*this, candidate, executableLease, candidateDirectory, *limit};

    try {
        // A false result is not an error. It means that the image stage has to be produced by
        // running the candidate's own command.
        const bool copied = PDFCompressionImageStageReuse::copyIfUsable(
            imageStage, imageStageFile, candidateDirectory, PDFCompressionImageStageReuse::maximumCopyBytes);
        if (!copied) {
            // The arguments are copied because the candidate is const and the input and output
            // paths have to come last.
            std::vector<std::string> arguments = candidate.command.arguments;
            arguments.push_back(source.path());
            arguments.push_back(imageStageFile.path());
            stages.run(std::move(arguments), imageStageFile, heldDescriptor(candidateDirectory, imageStageFile));
        }
        // The file may have come from the copy, which did not pass through the runner's checks, so
        // folder and file are verified on both paths.
        candidateDirectory.verifyPathIdentity();
        candidateDirectory.verifyCandidate(imageStageFile);
        stages.run({executable, "run", script->path(), source.path(), imageStageFile.path(), maskStageFile.path()},
                   maskStageFile, heldDescriptor(candidateDirectory, maskStageFile));
        // The final step reads only the mask stage, so the image stage can go now and its space is
        // free for the last output.
        candidateDirectory.removeCandidate(imageStageFile);
    } catch (...) {
        // Either file may be missing or incomplete at this point, so both are removed with errors
        // ignored before the original failure continues.
        removeIgnoringErrors(candidateDirectory, imageStageFile);
        removeIgnoringErrors(candidateDirectory, maskStageFile);
        throw;
    }

    try {
        // The mask stage is the only input here, and the result goes into the caller's output
        // through the caller's descriptor.
        stages.run({executable, "clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "-S", "--structure=keep",
                    maskStageFile.path(), output.path()},
                   output, outputDescriptor);
        candidateDirectory.removeCandidate(maskStageFile);
    } catch (...) {
        removeIgnoringErrors(candidateDirectory, maskStageFile);
        throw;
    }
}

}  // namespace media_compression
