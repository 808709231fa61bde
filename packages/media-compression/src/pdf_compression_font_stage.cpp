/*
 * Makes a font-subset output from a retained image-stage output instead of repeating the image
 * work. Ordering puts the matching plain candidate ahead of its subset twin and gives the twin the
 * form that the generating step accepts. That step copies the retained output into the candidate
 * folder, runs the tool on the copy, and tries to remove the copy whether or not the run worked. A
 * false result means that no tool was started, so the caller can still produce the output another
 * way.
 */
#include "media_compression/pdf_compression_font_stage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_image_stage_reuse.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "pdf_compression_published_output_digest.hpp"
#include "pdf_compression_quarantine_refusal.hpp"
#include "support/cancellation.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {
namespace {

constexpr const char* kSubsetFonts = "-S";
// Added to both the id and the strategy signature, which keeps the two-step form distinct from the
// candidate it was made from.
constexpr const char* kFontStageSuffix = "-font-stage-v1";
constexpr const char* kIntermediateSuffix = "-font-input";

using Kind = PDFCompressionExecution::Kind;


[[noreturn]] void failCreating() { throw PDFCompressionProcessorError::failedToCreateOutput(); }

bool contains(const std::vector<std::string>& arguments, const char* value) {
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

// Drops every -S and keeps the order of the rest, so the result can be compared directly with a
// parent's arguments.
std::vector<std::string> withoutSubsetting(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(kept),
                 [](const std::string& argument) { return argument != kSubsetFonts; });
    return kept;
}

// The copied image stage held as an output of its own: duplicates of the
// folder's descriptors, proven to still name the registered file.
std::unique_ptr<PDFCompressionPublishedOutput> openForVerification(const PDFCompressionOwnedCandidateDirectory& directory,
                                                                   const support::FileURL& intermediate) {
    const auto found = directory.candidates().find(intermediate.lastPathComponent());
    if (found == directory.candidates().end()) failCreating();
    const int held = found->second.descriptor.get();
    const auto& recorded = found->second.identity;
    if (PDFCompressionPrivateArtifactRoot::identityOf(held) != recorded ||
        PDFCompressionPrivateArtifactRoot::identityAt(AT_FDCWD, intermediate.path()) != recorded)
        failCreating();
    // Duplicated descriptors share one file offset, so this rewind also holds for the duplicate
    // made next.
    if (::lseek(held, 0, SEEK_SET) != 0) failCreating();
    support::UniqueFd file(::fcntl(held, F_DUPFD_CLOEXEC, 0));
    support::UniqueFd folder(::fcntl(directory.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!file || !folder) failCreating();
    // The guards let go only after the constructor has returned; if it throws, they still close
    // both duplicates.
    auto output = std::make_unique<PDFCompressionPublishedOutput>(file.get(), folder.get(), intermediate);
    file.release();
    folder.release();
    return output;
}

// Subsets the fonts of the copied image stage into the output; true unless
// the copy was refused.
bool runOnCopy(const PDFCompressionCandidate& candidate, const PDFCompressionPublishedOutput& retained,
               const support::FileURL& intermediate, const support::FileURL& output, int outputDescriptor,
               std::int64_t outputLimit, PDFCompressionOwnedCandidateDirectory& directory,
               const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
               const PDFCompressionCommandRunning& runner, const std::function<void()>& beforeSpawn) {
    if (!PDFCompressionImageStageReuse::copyIfUsable(&retained, intermediate, directory,
                                                     PDFCompressionFontStage::maximumRetainedBytes))
        return false;
    const auto copy = openForVerification(directory, intermediate);
    // Taken before the run as the reference for the comparison at the end, which shows whether the
    // tool changed the copy.
    const PDFCompressionDigestBytes before =
        digestBetweenIdentityProofs(*copy, PDFCompressionFontStage::digestLimitBytes);

    // Copying and hashing can take a while, so cancellation, the folder, the copy and the output
    // are all looked at again before a command is built.
    support::throwIfCancelled();
    directory.verifyPathIdentity();
    directory.verifyCandidate(intermediate);
    copy->verifyIdentity();
    directory.verifyCandidate(output);

    // Only the program name comes from the candidate. The rest is fixed and leaves out the image
    // options, since the copy has already been through the image stage; the input path must come
    // before the output path.
    std::vector<std::string> arguments{candidate.command.arguments.front(),
                                       "clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", kSubsetFonts,
                                       "--structure=keep", intermediate.path(), output.path()};
    // A quarantined folder must not take another run. The folder and output checks are repeated
    // here to keep the gap before the launch short.
    refuseQuarantined(directory);
    directory.verifyPathIdentity();
    directory.verifyCandidate(output);

    PDFCompressionCommand command(std::move(arguments),
                                  support::FileURL::fromPath(output.deletingLastPathComponent().path(), true),
                                  candidate.command.environment, candidate.command.timeoutSeconds, output, outputLimit,
                                  outputDescriptor, true);
    if (executableLease) command = command.bindingExecutable(executableLease);
    command.beforeSpawn = beforeSpawn;
    (void)runner.run(command);

    // MuPDF must only have read the copy.
    support::throwIfCancelled();
    if (digestBetweenIdentityProofs(*copy, PDFCompressionFontStage::digestLimitBytes) != before) failCreating();
    return true;
}

}  // namespace

// Accepts the direct form as well as the one built by fontStageForm. Requiring -S exactly once
// means that withoutSubsetting takes out a single argument, so what remains can equal a parent's
// list.
bool PDFCompressionFontStage::eligible(const PDFCompressionCandidate& candidate) {
    const auto& arguments = candidate.command.arguments;
    return candidate.tool == PDFCompressionCandidateTool::mupdf &&
           (candidate.execution.kind == Kind::direct || candidate.execution.kind == Kind::fontSubsetAfterImage) &&
           std::count(arguments.begin(), arguments.end(), kSubsetFonts) == 1 &&
           contains(arguments, "--color-lossy-image-recompress-method") && contains(arguments, "jpeg:72");
}

// Pairs two candidates that would run the same executable in the same way but for -S: subset
// arguments {a, -S, b} match a parent with {a, b}, but not one with {b, a}. A candidate cannot
// match itself, because its own list still holds -S.
bool PDFCompressionFontStage::matches(const PDFCompressionCandidate& parent, const PDFCompressionCandidate& subset) {
    return eligible(subset) && parent.tool == PDFCompressionCandidateTool::mupdf &&
           parent.execution.kind == Kind::direct &&
           parent.command.arguments == withoutSubsetting(subset.command.arguments) &&
           parent.command.environment == subset.command.environment &&
           parent.command.workingDirectory == subset.command.workingDirectory &&
           parent.command.timeoutSeconds == subset.command.timeoutSeconds &&
           parent.executableRevision == subset.executableRevision;
}

// The command is carried over unchanged, -S included, so the new form still passes eligible. The
// refinement is not among the constructor's arguments and has to be copied separately, or it would
// be lost.
PDFCompressionCandidate PDFCompressionFontStage::fontStageForm(const PDFCompressionCandidate& candidate) {
    PDFCompressionCandidate form(candidate.id + kFontStageSuffix, candidate.strategyName, candidate.tool,
                                 candidate.command, PDFCompressionExecution::fontSubsetAfterImage(),
                                 candidate.strategySignature + kFontStageSuffix, candidate.executableRevision);
    form.refinement = candidate.refinement;
    return form;
}

// Keeps the input order except that a parent is pulled ahead of its subset. With [S, P, X], where
// P is S without -S, the result is [P, S-font-stage-v1, X]: P is added along with S and skipped
// when the loop reaches it. The set holds the original ids, so a repeated id is dropped.
std::vector<PDFCompressionCandidate> PDFCompressionFontStage::ordered(
    const std::vector<PDFCompressionCandidate>& candidates) {
    std::vector<PDFCompressionCandidate> result;
    std::set<std::string> seen;
    for (const PDFCompressionCandidate& candidate : candidates) {
        if (seen.count(candidate.id)) continue;
        const PDFCompressionCandidate* twin = nullptr;
        // The kind is tested as well because eligible also accepts the font-stage form, which
        // would otherwise get the suffix a second time.
        if (candidate.execution.kind == Kind::direct && eligible(candidate)) {
            const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const auto& parent) {
                return matches(parent, candidate);
            });
            if (found != candidates.end()) twin = &*found;
        }
        if (!twin) {
            result.push_back(candidate);
            seen.insert(candidate.id);
            continue;
        }
        // The insert reports whether the id is new, so a parent that is already in the result is
        // not added twice.
        if (seen.insert(twin->id).second) result.push_back(*twin);
        result.push_back(fontStageForm(candidate));
        seen.insert(candidate.id);
    }
    return result;
}

bool PDFCompressionFontStage::generateIfUsable(const PDFCompressionCandidate& candidate,
                                               const PDFCompressionPublishedOutput* retained,
                                               const support::FileURL& output, int outputDescriptor,
                                               std::int64_t outputLimit, PDFCompressionOwnedCandidateDirectory& directory,
                                               const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                                               const PDFCompressionCommandRunning& runner,
                                               const std::function<void()>& beforeSpawn) {
    support::throwIfCancelled();
    // The size cap is tested before anything is copied, and empty arguments are refused because
    // runOnCopy takes the first one as the program name.
    if (candidate.execution.kind != Kind::fontSubsetAfterImage || !retained ||
        retained->identity().size > maximumRetainedBytes || candidate.command.arguments.empty())
        return false;

    const support::FileURL intermediate = directory.candidateURL(candidate.id + kIntermediateSuffix);
    // Swallows its own errors so that, after a failed run, the run's error is the one that reaches
    // the caller.
    const auto removeIntermediate = [&] {
        try {
            directory.removeCandidate(intermediate);
        } catch (...) {
            // What cannot be removed now is left to the run folder's clean-up.
        }
    };
    bool produced = false;
    try {
        produced = runOnCopy(candidate, *retained, intermediate, output, outputDescriptor, outputLimit, directory,
                             executableLease, runner, beforeSpawn);
    } catch (...) {
        removeIntermediate();
        throw;
    }
    removeIntermediate();
    return produced;
}

}  // namespace media_compression
