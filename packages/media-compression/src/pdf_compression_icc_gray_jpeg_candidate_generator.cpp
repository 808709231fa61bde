/*
 * Produces a candidate in two MuPDF runs joined by an intermediate file: a script run applies the
 * subsampling and JPEG settings to the source, then the candidate's own command turns the
 * intermediate into the output. Before each run the folder is checked for quarantine and the
 * folder and target file are verified; after it, a file replaced by rename is taken over as the
 * registered one. Removal of the intermediate is attempted on success and on failure alike, and
 * failures reach the caller as exceptions.
 */
#include "media_compression/pdf_compression_icc_gray_jpeg_candidate_generator.hpp"

#include <string>
#include <vector>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "pdf_compression_quarantine_refusal.hpp"

namespace media_compression {
namespace {

constexpr const char* kIntermediateSuffix = "-icc-gray-stage";

[[noreturn]] void failCreating() { throw PDFCompressionProcessorError::failedToCreateOutput(); }

// MuPDF may have replaced the file by renaming a temporary sibling over it;
// a sibling left behind quarantines the folder.
void settleAfterMuPDF(PDFCompressionOwnedCandidateDirectory& directory, const support::FileURL& file) {
    directory.preserveUnverifiedMuPDFTemporarySibling(file);
    // Adoption has to come before the verification, because a rename gives the path a new inode
    // that the earlier record would not match.
    directory.adoptAtomicallyReplacedCandidate(file);
    directory.verifyPathIdentity();
    directory.verifyCandidate(file);
}

}  // namespace

void PDFCompressionICCGrayJPEGCandidateGenerator::generate(
    const PDFCompressionCandidate& candidate, std::int64_t dpi, std::int64_t jpegQuality, const support::FileURL& source,
    std::int64_t sourceSize, const support::FileURL& output, int outputDescriptor,
    const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
    PDFCompressionOwnedCandidateDirectory& candidateDirectory) const {
    // Unusable settings are refused before the folder is touched; empty arguments would leave no
    // program name for either run.
    if (candidate.tool != PDFCompressionCandidateTool::mupdf || dpi < 1 || jpegQuality < 1 || jpegQuality > 100 ||
        candidate.command.arguments.empty())
        failCreating();
    // The lookup itself may be unset; that and a lookup without a result both end in the same
    // error.
    const std::optional<support::FileURL> script = scriptURL ? scriptURL() : std::nullopt;
    if (!script) failCreating();
    const auto limit = PDFCompressionTemporaryCapacity::candidateOutputLimit(sourceSize);
    if (!limit) failCreating();

    const support::FileURL intermediate = candidateDirectory.candidateURL(candidate.id + kIntermediateSuffix);
    // Both runs share the byte limit, the environment and the optional lease. Each command gets
    // the candidate's full timeout, not a share of it.
    const auto commandFor = [&](std::vector<std::string> arguments, const support::FileURL& target, int descriptor) {
        PDFCompressionCommand command(std::move(arguments),
                                      support::FileURL::fromPath(target.deletingLastPathComponent().path(), true),
                                      candidate.command.environment, candidate.command.timeoutSeconds, target, *limit,
                                      descriptor, true);
        if (executableLease) command = command.bindingExecutable(executableLease);
        return command;
    };
    try {
        // T = 1.2 x D: images are subsampled only above that resolution.
        const std::int64_t threshold = 12 * dpi / 10;
        std::vector<std::string> first{candidate.command.arguments.front(),
                                       "run",
                                       script->path(),
                                       "--subsample-dpi",
                                       std::to_string(threshold) + "," + std::to_string(dpi),
                                       "--jpeg-quality",
                                       std::to_string(jpegQuality),
                                       source.path(),
                                       intermediate.path()};
        const auto entry = candidateDirectory.candidates().find(intermediate.lastPathComponent());
        if (entry == candidateDirectory.candidates().end()) failCreating();
        // The descriptor is borrowed from the folder's record, which keeps ownership, so it must
        // not be closed here.
        const int intermediateDescriptor = entry->second.descriptor.get();
        refuseQuarantined(candidateDirectory);
        candidateDirectory.verifyPathIdentity();
        candidateDirectory.verifyCandidate(intermediate);
        (void)runner.run(commandFor(std::move(first), intermediate, intermediateDescriptor));
        settleAfterMuPDF(candidateDirectory, intermediate);
        candidateDirectory.verifyPathIdentity();
        candidateDirectory.verifyCandidate(intermediate);

        // The candidate's arguments must stop short of the file paths, since the input and then
        // the output are appended here.
        std::vector<std::string> second = candidate.command.arguments;
        second.push_back(intermediate.path());
        second.push_back(output.path());
        refuseQuarantined(candidateDirectory);
        candidateDirectory.verifyPathIdentity();
        candidateDirectory.verifyCandidate(output);
        (void)runner.run(commandFor(std::move(second), output, outputDescriptor));
        settleAfterMuPDF(candidateDirectory, output);
    } catch (...) {
        // A failed removal is dropped so that the throw below passes on the error that stopped the
        // run.
        try {
            candidateDirectory.removeCandidate(intermediate);
        } catch (...) {
            // The run folder's clean-up takes what is left.
        }
        throw;
    }
    // After two good runs, a failed removal still fails the call: it is tried once more, and the
    // first error is thrown even if the second attempt works.
    try {
        candidateDirectory.removeCandidate(intermediate);
    } catch (...) {
        try {
            candidateDirectory.removeCandidate(intermediate);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace media_compression
