/*
 * Runs one PDF compression from source to published result. It reserves a private run folder,
 * takes a snapshot of the source, analyses it, plans candidates, prepares up to two normalized
 * inputs, runs the tools, and validates the results from the smallest up. The first to pass is
 * refined and published; with no usable winner the original is kept and a reason given.
 * RunHoldings owns the folder, the snapshot and the outputs, so a return or a throw releases them
 * alike. Capacity is reserved before the snapshot and raised again before each candidate's tool
 * writes.
 */
#include "media_compression/pdf_compression_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_generation.hpp"
#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_candidate_validation_session.hpp"
#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_image_stage_reuse.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_prepared_source.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "media_compression/pdf_compression_savings.hpp"
#include "media_compression/pdf_compression_source_normalizer.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_compression_winner_refinement.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "media_compression/platform_object_scope.hpp"
#include "pdf_compression_quarantine_refusal.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"

namespace media_compression {

namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using OwnedOutputs = std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>;

constexpr std::string_view kQuarantineLine =
    "Workspace quarantined after an unverifiable tool remnant; no further candidates were generated";


// Clock for the stale-folder sweep when no sweepNow is set: seconds since the system clock's
// epoch, with fractions.
double systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Goes by the error's domain, not its class, so a support::Error that carries the cancellation
// domain counts even when it isn't a CancellationError. Exceptions of other types give false.
bool isCancellation(const std::exception& error) {
    const auto* failure = dynamic_cast<const support::Error*>(&error);
    return failure && failure->domain() == support::kCancellationDomain;
}

// What a run holds, released in the reverse order of acquisition on every
// way out, and only what was acquired: the owned outputs, the snapshot's
// file, then the run folder's reservation and the folder itself. Members
// are declared in acquisition order; the preparation goes with the
// snapshot that shares it.
struct RunHoldings {
    std::unique_ptr<PDFCompressionOwnedCandidateDirectory> workspace;
    std::shared_ptr<const PDFCompressionSourcePreparation> preparation;
    std::unique_ptr<PDFCompressionSourceSnapshot> snapshot;
    OwnedOutputs ownedCandidates;

    RunHoldings() = default;
    // Copying is barred because the destructor cleans up the run folder; two holders would do so
    // twice.
    RunHoldings(const RunHoldings&) = delete;
    RunHoldings& operator=(const RunHoldings&) = delete;
    ~RunHoldings() {
        // A destructor's body runs before its members are destroyed. Without these explicit
        // resets, workspace->cleanup() would run while the outputs and the snapshot were still
        // alive.
        ownedCandidates.clear();
        if (snapshot) snapshot->removeCopy();
        snapshot.reset();
        preparation.reset();
        // Releases the reservation under the quota lock, then removes the
        // candidates, the marker and the folder after their identity checks.
        if (workspace) workspace->cleanup();
    }
};

// Raster and direct candidates write one file at a time; the staged ones
// keep their intermediate beside the final output.
std::int64_t simultaneousOutputs(const PDFCompressionCandidate& candidate) {
    using Kind = PDFCompressionExecution::Kind;
    const Kind kind = candidate.execution.kind;
    return kind == Kind::raster || kind == Kind::direct ? 1 : 2;
}

// Finds the owned output by comparing URLs and throws when none matches, so a candidate can't be
// validated without its held file. The reference is to the object behind the unique_ptr, and so
// survives a later growth of the vector.
const PDFCompressionPublishedOutput& ownedOutputFor(const PDFGeneratedCandidate& candidate,
                                                    const OwnedOutputs& ownedCandidates) {
    const auto found = std::find_if(ownedCandidates.begin(), ownedCandidates.end(),
                                    [&](const auto& owned) { return owned->url() == candidate.fileURL; });
    if (found == ownedCandidates.end()) throw PDFCompressionProcessorError::failedToCreateOutput();
    return **found;
}

void appendAll(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

}  // namespace

// Delegates with no namespace for the private root; the overload below does the actual storing.
PDFCompressionPipeline::PDFCompressionPipeline(PDFCompressionToolchain toolchain,
                                               std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                               PDFCompressionAnalyzer analyzer)
    : PDFCompressionPipeline(std::move(toolchain), std::move(runner), std::move(analyzer), std::nullopt) {}

PDFCompressionPipeline::PDFCompressionPipeline(PDFCompressionToolchain toolchain,
                                               std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                               PDFCompressionAnalyzer analyzer,
                                               std::optional<std::string> privateRootNamespace)
    : toolchain(std::move(toolchain)),
      runner(std::move(runner)),
      analyzer(std::move(analyzer)),
      privateRootNamespace(std::move(privateRootNamespace)) {}

// Runs the whole operation inside one platform object scope and hands its result through. The
// arguments are captured by reference, so the lambda is good only for the length of this call.
CompressedPDF PDFCompressionPipeline::compress(const support::FileURL& at, const PDFCompressionSettings& settings,
                                               const support::FileURL& outputDirectory,
                                               const CandidateObserver& observeCandidate,
                                               const ProgressReporter& progress) const {
    return withPlatformObjectScope(
        [&] { return compressOperation(at, settings, outputDirectory, observeCandidate, progress); });
}

// Carries out the stages in a fixed order, since each rests on the one before: reservation,
// snapshot, analysis, plan, generation, validation, refinement, publication. Failures in set-up or
// publication leave as exceptions, while a single candidate's failed generation becomes a
// diagnostic line.
CompressedPDF PDFCompressionPipeline::compressOperation(const support::FileURL& at,
                                                        const PDFCompressionSettings& settings,
                                                        const support::FileURL& outputDirectory,
                                                        const CandidateObserver& observeCandidate,
                                                        const ProgressReporter& progress) const {
    // The progress callback is optional; an empty one makes each report a no-op.
    const auto report = [&](PDFCompressionProgressPhase phase) {
        if (progress) progress(phase);
    };

    // Set-up.
    report(PDFCompressionProgressPhase::analyzing);
    const support::FileURL source = at.standardized();
    support::createDirectories(outputDirectory.path());
    // Publication opens the output folder without following a symbolic
    // link; a folder it would refuse there is refused here, before the
    // tools and the validation have run for nothing.
    (void)PDFCompressionRetainedDestinationDirectory(outputDirectory);
    // The root lies on the output folder's volume, so that publication is
    // one rename away from the run's files.
    const support::FileURL root = Root::url(outputDirectory, privateRootNamespace);
    // The sweep's own limit is the root's, not this run's retention limit.
    try {
        (void)Root::sweepStaleOwnedDirectoriesOutcome(root.path(), sweepNow ? sweepNow() : systemNow(),
                                                      Root::rootSweepLimit);
    } catch (const std::exception&) {
        // A sweep that cannot finish only leaves stale folders for the next one.
    }

    // Declared ahead of the locals that use its contents, such as the publication, the executable
    // session and the validation session. Locals are destroyed in reverse order, so those are gone
    // before the destructor here removes the files.
    RunHoldings run;
    run.workspace = std::make_unique<PDFCompressionOwnedCandidateDirectory>(root);
    PDFCompressionOwnedCandidateDirectory& workspace = *run.workspace;
    run.preparation = std::make_shared<const PDFCompressionSourcePreparation>(source);
    // The first requirement is worked out from the source's baseline size, before there are other
    // bytes to count. A missing or negative answer, or a negative limit, stops the run before
    // anything is reserved.
    const auto initial = PDFCompressionTemporaryCapacity::required(run.preparation->baseline().size, 0);
    if (!initial || *initial < 0 || maximumRetainedBytes < 0)
        throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    // Must come before the snapshot is built, because the snapshot goes into this folder and its
    // bytes have to be covered by the reservation.
    workspace.reserveCapacity(*initial, maximumRetainedBytes);
    run.snapshot = std::make_unique<PDFCompressionSourceSnapshot>(run.preparation, workspace.url(),
                                                                  onSnapshotCopyStart);
    const PDFCompressionSourceSnapshot& snapshot = *run.snapshot;
    // The snapshot's size serves as the original size in the savings tests and capacity sums
    // below, so they don't change if the user's file does.
    const PDFCompressionContentRevision sourceRevision = snapshot.revision();
    // Analysis and validation read the snapshot through the descriptor the
    // run holds, never a path someone could swap.
    const support::FileURL descriptorURL =
        support::FileURL::fromPath("/dev/fd/" + std::to_string(snapshot.snapshotDescriptor()));

    // Analysis.
    const PDFCompressionAnalysis analysis = analyzer.analyze(descriptorURL);
    // Stops a run cancelled during analysis before it can return a kept original or start
    // planning.
    support::throwIfCancelled();

    OwnedOutputs& ownedCandidates = run.ownedCandidates;
    const PDFCompressionResultPublication publication{snapshot,
                                                      workspace,
                                                      outputDirectory,
                                                      settings.mode,
                                                      analysis.pageCount,
                                                      maximumRetainedBytes,
                                                      onPublicationCopyStart,
                                                      privateRootNamespace,
                                                      beforeOutputPromotion,
                                                      nullptr};
    // The result is an argument, so keepOriginal or publishWinner has already returned when done
    // is reported. If publication throws, the done phase isn't reported at all.
    const auto finished = [&](CompressedPDF result) {
        report(PDFCompressionProgressPhase::done);
        return result;
    };

    // The analysis may itself decide that the file should be left alone. That ends the run here,
    // before a plan is made or a tool started, with the decision's raw value as the reason.
    if (const auto reason = analysis.preservationDecision.keptFor)
        return finished(publication.keepOriginal(rawValue(*reason), {}, ownedCandidates));

    // Planning and pre-stages.
    report(PDFCompressionProgressPhase::generatingCandidates);
    const PDFCompressionCandidatePlanner planner;
    // The order of the plan is the order of generation only; the choice of winner goes by size and
    // id.
    const std::vector<PDFCompressionCandidate> plan = planner.plan(settings.mode, analysis, toolchain, root);
    // An empty plan is an ordinary outcome, not an error: the original is kept with the no-tool
    // reason.
    if (plan.empty())
        return finished(publication.keepOriginal(PDFCompressionResultPublication::noToolReason, {}, ownedCandidates));

    PDFCompressionExecutableSession executables(toolchain, requiresToolRevalidation, runner);
    std::vector<PDFGeneratedCandidate> generated;
    std::vector<std::string> diagnostics;
    const PDFCompressionSourceNormalizer normalizer{runner, maximumRetainedBytes};
    // The untouched snapshot, with no stages, no retained output and no digest. Its identity is
    // therefore empty text, and verifyForUse returns at once for it.
    const PDFCompressionPreparedSource start{snapshot.url(), {}, nullptr, std::nullopt};
    // First pre-stage, run whatever the plan holds. Its result is both an input for the candidates
    // that don't use Ghostscript and the starting point of the second stage. A file it makes joins
    // ownedCandidates, and so counts toward the retained bytes in the loop.
    const PDFCompressionPreparedSource informationNormalized = normalizer.normalize(
        planner.infoNormalization(analysis, toolchain, workspace.url()), start, sourceRevision.size, analysis,
        workspace, executables, ownedCandidates, diagnostics);
    // Only Ghostscript candidates read the bilevel stage's result, so the stage is skipped when
    // the plan has none.
    const bool plansGhostscript = std::any_of(plan.begin(), plan.end(), [](const PDFCompressionCandidate& candidate) {
        return candidate.tool == PDFCompressionCandidateTool::ghostscript;
    });
    // Builds on the information stage's result, not on the snapshot, so the two stages add up.
    // When skipped, it is a copy of that result, and both names stand for the same input.
    const PDFCompressionPreparedSource bilevelNormalized =
        plansGhostscript ? normalizer.normalize(planner.bilevelNormalization(analysis, toolchain, workspace.url()),
                                                informationNormalized, sourceRevision.size, analysis, workspace,
                                                executables, ownedCandidates, diagnostics)
                         : informationNormalized;

    // Brings together what the cache keys are made from: both inputs with their stage identities,
    // the source and its revision, the mode, the tool versions and the analysis revision. The
    // Ghostscript input comes first, the other second.
    const PDFCompressionCandidateRecipes recipes{{bilevelNormalized.url, bilevelNormalized.identity()},
                                                 {informationNormalized.url, informationNormalized.identity()},
                                                 source,
                                                 sourceRevision,
                                                 settings.mode,
                                                 PDFCompressionCandidateRecipes::toolVersionsOf(toolchain),
                                                 analysis.revision};
    // Picks the file a candidate's tool reads. It returns a reference to one of the two locals
    // above, so the verification callback in the loop can hold on to it without a copy.
    const auto preparedSourceOf = [&](const PDFCompressionCandidate& candidate) -> const PDFCompressionPreparedSource& {
        return candidate.tool == PDFCompressionCandidateTool::ghostscript ? bilevelNormalized : informationNormalized;
    };
    // Holds recipes by reference, so it must not be called after this function returns.
    // Validation, refinement and publication all get this same function and thus agree on the
    // keys.
    const PDFCompressionResultPublication::CacheKeyFor cacheKey = [&recipes](const PDFCompressionCandidate& candidate) {
        return recipes.cacheKey(candidate);
    };

    // Candidate loop.
    const PDFCompressionCandidateGeneration generation{runner, nullptr, {}, std::nullopt};
    for (const PDFCompressionCandidate& candidate : plan) {
        support::throwIfCancelled();
        // Asked afresh on each pass, since the tool run just before may have caused the
        // quarantine. Leaving the loop doesn't end the run: candidates generated so far still go
        // on to validation.
        if (isQuarantined(workspace)) {
            diagnostics.emplace_back(kQuarantineLine);
            break;
        }
        // Capacity before the tool writes: what the run holds already
        // (failed candidates' partial files included) plus the pending outputs.
        const std::int64_t retained =
            PDFCompressionResultPublication::retainedBytes(sourceRevision.size, workspace, ownedCandidates);
        // Allows for one pending output with raster and direct candidates and two with the others.
        // The retained figure is recomputed on each pass because earlier candidates may have added
        // files.
        const auto requirement = PDFCompressionTemporaryCapacity::requiredForPendingCandidate(
            sourceRevision.size, retained, simultaneousOutputs(candidate));
        if (!requirement) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
        workspace.resizeCapacity(*requirement, maximumRetainedBytes);

        // Binding, the search for a reusable image stage and the capacity step above stand outside
        // the try block. An exception from them ends the run instead of counting as one
        // candidate's failure.
        const auto lease = executables.bind(candidate);
        const support::FileURL output = workspace.candidateURL(candidate.id);
        const PDFCompressionPublishedOutput* imageStage =
            PDFCompressionImageStageReuse::find(candidate, generated, ownedCandidates);
        const PDFCompressionPreparedSource& input = preparedSourceOf(candidate);

        try {
            // Checks the shared input before the tool reads it. The same check goes into generate
            // as a callback, to be repeated once the tool is done, so a change during the run is
            // noticed too.
            input.verifyForUse();
            // An empty result means that there is no candidate to add, and the loop moves on
            // without an exception.
            auto made = generation.generate(candidate, input.url, sourceRevision.size, analysis, workspace, lease,
                                            output, recipes.cacheKey(candidate), ownedCandidates, diagnostics,
                                            observeCandidate, imageStage, [&input] { input.verifyForUse(); });
            // The input was proven unchanged once the tool was done (the
            // check generation makes before caching): not digested again.
            if (made) generated.push_back(std::move(*made));
        } catch (const std::exception& error) {
            // A cancelled run never goes on to the next candidate.
            if (isCancellation(error)) throw support::CancellationError();
            // Tells a failed tool from a damaged input. If the input has changed, this throws out
            // of the handler and ends the run, because later candidates may read the same file;
            // otherwise the failure is noted and the loop goes on.
            input.verifyForUse();
            diagnostics.push_back(candidate.strategyName + ": generation failed: " + error.what());
        }
    }

    // Validation and selection.
    report(PDFCompressionProgressPhase::validating);
    // With keepSmaller set, candidates without a meaningful saving are dropped before any
    // validation is spent on them. Without it, all generated candidates go on, even ones larger
    // than the source.
    std::vector<PDFGeneratedCandidate> toValidate;
    for (const PDFGeneratedCandidate& candidate : generated)
        if (!settings.keepSmaller || PDFCompressionSavings::isMeaningful(sourceRevision.size, candidate.sizeBytes))
            toValidate.push_back(candidate);
    PDFCompressionCandidateValidationSession validation(descriptorURL, settings.mode, analysis, structuralValidator,
                                                        validationOverride, cacheKey, observeCandidate);
    // Smallest first, so that a larger candidate is never validated once a
    // smaller one passed; equal sizes by id, independent of the plan.
    std::stable_sort(toValidate.begin(), toValidate.end(),
                     [](const PDFGeneratedCandidate& a, const PDFGeneratedCandidate& b) {
                         // Sizes 900 (id b), 700 (id z) and 700 (id a) come out as a, z, b.
                         if (a.sizeBytes != b.sizeBytes) return a.sizeBytes < b.sizeBytes;
                         return a.candidate.id < b.candidate.id;
                     });
    std::optional<PDFGeneratedCandidate> winner;
    // Takes the first candidate that passes both the screen and the full validation. After the
    // sort that is also the smallest valid one, so stopping here loses nothing.
    for (const PDFGeneratedCandidate& candidate : toValidate) {
        if (!validation.screen(candidate, ownedOutputFor(candidate, ownedCandidates))) continue;
        if (!validation.fullValidate(candidate, ownedOutputFor(candidate, ownedCandidates))) continue;
        winner = candidate;
        break;
    }

    // Nothing passed. The session's lines are added first, so the kept original still reports why
    // the candidates were turned down.
    if (!winner) {
        appendAll(diagnostics, validation.diagnostics());
        if (beforeKeepOriginalFallback) beforeKeepOriginalFallback();
        // Comes after the hook and before publishing, so a run cancelled during validation ends as
        // cancelled and not as a kept original.
        support::throwIfCancelled();
        // Tells two outcomes apart. Three generated and none left after the filter means that the
        // savings were too small; none generated, or some validated and refused, gives the
        // no-candidate reason.
        const bool noneSmaller = settings.keepSmaller && !generated.empty() && toValidate.empty();
        const std::string_view reason =
            noneSmaller ? PDFCompressionResultPublication::savingsReason : PDFCompressionResultPublication::noCandidateReason;
        return finished(publication.keepOriginal(reason, std::move(diagnostics), ownedCandidates));
    }

    // The refinement validates through the same session; its own lines
    // follow the session's.
    std::vector<std::string> refinementLines;
    const PDFCompressionWinnerRefinement refinement{toolchain, runner, maximumRetainedBytes};
    // Refinement gets the winner and returns the candidate to publish. It may add to
    // ownedCandidates, which is why the winner is held as a copy and publication below looks at
    // the full list.
    const PDFGeneratedCandidate refined =
        refinement.refine(*winner, settings.mode, sourceRevision.size, workspace, executables, ownedCandidates,
                          validation, refinementLines, observeCandidate, cacheKey);
    appendAll(diagnostics, validation.diagnostics());
    appendAll(diagnostics, refinementLines);

    // The filter above judged the winner, but the file to be published is the refined one, so the
    // savings rule is applied again to its size.
    if (settings.keepSmaller && !PDFCompressionSavings::isMeaningful(sourceRevision.size, refined.sizeBytes))
        return finished(publication.keepOriginal(PDFCompressionResultPublication::savingsReason, std::move(diagnostics),
                                                 ownedCandidates));
    // Runs while the holdings are still alive, since the winner's file lies in the run folder that
    // the destructor removes.
    return finished(publication.publishWinner(refined, ownedCandidates, cacheKey, std::move(diagnostics)));
}

}  // namespace media_compression
