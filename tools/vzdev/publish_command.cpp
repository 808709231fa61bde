// vzdev publish: the source snapshot, the validated publication and one
// direct Ghostscript candidate through the candidate executor, each the way
// a compression run does it, printing the content revisions as JSON (and,
// for gs, the seconds the executor took for the candidate).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "revision_json.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

namespace mc = media_compression;
namespace Root = mc::PDFCompressionPrivateArtifactRoot;

// Used for the workspace root as well as for the publication options, so both work under the same
// namespace.
const std::string kNamespace(mc::PDFCompressionPrivateArtifactNamespace::applicationName);

// Wall-clock seconds since the epoch, with fractions, for the sweep. The generation time is
// measured with steady_clock instead, because this clock can be set while a candidate is running.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A run's share of the workspace around `work`: root, sweep, run folder,
// preparation, reservation and snapshot first; the snapshot unlinked and
// the run folder cleaned up (which releases the reservation) on every way
// out.
template <class Work>
int withSnapshot(const std::string& source, Work&& work) {
    // The root is derived from the source's own path. The sweep's outcome is dropped on purpose by
    // the cast: the run goes on whatever it reports.
    const support::FileURL root = Root::url(support::FileURL::fromPath(source), kNamespace);
    (void)Root::sweepStaleOwnedDirectoriesOutcome(root.path(), now(), Root::rootSweepLimit);
    // The run folder and the snapshot pointer are declared outside the try block, so the clean-up
    // after it can still reach them when a step has thrown.
    mc::PDFCompressionOwnedCandidateDirectory run(root);
    std::unique_ptr<mc::PDFCompressionSourceSnapshot> snapshot;
    int code = 0;
    try {
        auto preparation = std::make_shared<const mc::PDFCompressionSourcePreparation>(support::FileURL::fromPath(source));
        // An empty result means that no capacity figure could be given, and it ends the run as an
        // unavailable workspace. The reservation comes before the snapshot, so the space is
        // claimed before the run folder receives the copy.
        const auto required = mc::PDFCompressionTemporaryCapacity::required(preparation->baseline().size, 0);
        if (!required) throw mc::PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
        run.reserveCapacity(*required, Root::rootSweepLimit);
        snapshot = std::make_unique<mc::PDFCompressionSourceSnapshot>(preparation, run.url());
        // The callback's return value becomes the exit code. What it throws as support::Error or
        // std::exception is turned into a failure below, so callbacks need no handlers of their
        // own.
        code = work(run, *snapshot);
    } catch (const support::Error& error) {
        code = fail(error.description());
    } catch (const std::exception& error) {
        code = fail(error.what());
    }
    // The pointer is still null when a step before the snapshot threw, and then there is nothing
    // to unlink. The file goes before the run folder it was created in; the result of unlink is
    // ignored because the exit code is already settled.
    if (snapshot) (void)::unlink(snapshot->url().path().c_str());
    run.cleanup();
    return code;
}

// The source is checked before the output, so if that check throws, no revision is printed and
// withSnapshot() reports the error.
int snapshotSource(const std::string& source) {
    return withSnapshot(source, [](mc::PDFCompressionOwnedCandidateDirectory&, mc::PDFCompressionSourceSnapshot& snapshot) {
        snapshot.verifySourceUnchanged();
        std::cout << support::encodeJson(support::Json{{"source", revisionJson(snapshot.revision())}}) << '\n';
        return 0;
    });
}

mc::PDFCompressionPublicationOptions publicationOptions() {
    mc::PDFCompressionPublicationOptions options;
    options.privateRootNamespace = kNamespace;
    return options;
}

// The validation hashes the work file once.
mc::PDFCompressionContentRevision revisionOf(const mc::PDFCompressionPublishedOutput& copy) {
    return copy.contentRevision();
}

// Works straight on the source, without a run folder or snapshot. The printed revision is what
// revisionOf returned during copyValidated(), so the destination is not read again for it.
int copy(const std::string& source, const std::string& destination) {
    try {
        const mc::PDFCompressionPublishedOutput output(support::FileURL::fromPath(source));
        const auto published =
            output.copyValidated(support::FileURL::fromPath(destination), publicationOptions(), revisionOf);
        std::cout << support::encodeJson(support::Json{{"published", revisionJson(published.validation)}}) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

// Needs both an available state and an executable path before any workspace is made. The candidate
// is then generated from the snapshot, checked, adopted by the run and only after that published
// to the destination.
int ghostscript(const std::string& source, const std::string& destination, const std::vector<std::string>& options) {
    const auto runner = std::make_shared<mc::SystemPDFCompressionCommandRunner>();
    const mc::PDFCompressionToolchain toolchain =
        mc::PDFCompressionToolDiscovery({}, mc::PDFCompressionProcessEnvironment::current(), runner).discover();
    if (toolchain.ghostscript.state != mc::PDFCompressionToolState::available || !toolchain.ghostscript.executableURL)
        return fail("Ghostscript is not available");
    const std::string gs = toolchain.ghostscript.executableURL->path();
    return withSnapshot(source, [&](mc::PDFCompressionOwnedCandidateDirectory& run,
                                    mc::PDFCompressionSourceSnapshot& snapshot) {
        // The executable's path is the first word and the caller's options follow unchanged: "--
        // -q" gives the path and then -q. No input or output name is added here; both go to the
        // executor separately.
        std::vector<std::string> arguments = {gs};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const mc::PDFCompressionCommand planned(
            arguments, support::FileURL::fromPath("/", true),
            mc::PDFCompressionProcessEnvironment::sanitized(mc::PDFCompressionProcessEnvironment::current()),
            mc::PDFCompressionTimeout::seconds(0));
        // The id "gs" also selects the output below through candidateURL(). The revision read here
        // is that of the Ghostscript executable, not of the PDF.
        const mc::PDFCompressionCandidate candidate("gs", "Ghostscript", mc::PDFCompressionCandidateTool::ghostscript,
                                                    planned, mc::PDFCompressionExecution::direct(), "vzdev-gs",
                                                    mc::PDFCompressionSourceRevision::read(support::FileURL::fromPath(gs)));
        mc::PDFCompressionExecutableSession session(toolchain, true, runner);
        // The lease ties this candidate to the session's toolchain and is handed to the executor,
        // so it has to be obtained before generate().
        const auto lease = session.bind(candidate);
        const support::FileURL output = run.candidateURL(candidate.id);
        // The candidate's entry is looked up by the file name of its URL, so candidateURL() has to
        // come first. The descriptor is only borrowed from that entry and must not be closed here.
        const int descriptor = run.candidates().at(output.lastPathComponent()).descriptor.get();
        // These values are fixed and not measured from the source, with the file declared
        // compressible. Do not read them as facts about the PDF.
        const mc::PDFCompressionAnalysis analysis(mc::PDFCompressionAnalysis::currentRevision, 0, {}, false, false,
                                                  false, mc::PDFPreservationDecision::compressible(), std::nullopt,
                                                  std::nullopt);
        const mc::PDFCompressionCandidateExecutor executor{runner};
        // The clock covers generate() alone; discovery, snapshot, binding, checks and publication
        // are not part of generationSeconds.
        const auto started = std::chrono::steady_clock::now();
        executor.generate(candidate, snapshot.url(), snapshot.revision().size, output, descriptor, analysis, lease,
                          run, nullptr);
        const double generationSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The path identity and the candidate are verified before adoption, so a failed check that
        // throws stops the run before anything is published.
        run.verifyPathIdentity();
        run.verifyCandidate(output);
        // Duplicates the descriptor under a new number with close-on-exec already set, so there is
        // no moment in which a child process could inherit it.
        const auto adopted = run.adoptCandidate(output, [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
        // Checked again after the long generation and before publishing: if the source changed
        // meanwhile and this throws, the destination is not written.
        snapshot.verifySourceUnchanged();
        const auto published =
            adopted->copyValidated(support::FileURL::fromPath(destination), publicationOptions(), revisionOf);
        std::cout << support::encodeJson(support::Json{{"source", revisionJson(snapshot.revision())},
                                                       {"published", revisionJson(published.validation)},
                                                       {"generationSeconds", generationSeconds}})
                  << '\n';
        return 0;
    });
}

}  // namespace

// The number of words has to fit each form exactly, except for gs. That form needs "--" as its
// fourth word and takes everything after it as options, even none: "gs a.pdf b.pdf --" passes an
// empty list.
int publishCommand(std::span<char* const> arguments) {
    const std::vector<std::string> words(arguments.begin(), arguments.end());
    if (words.size() == 2 && words[0] == "snapshot") return snapshotSource(words[1]);
    if (words.size() == 3 && words[0] == "copy") return copy(words[1], words[2]);
    if (words.size() >= 4 && words[0] == "gs" && words[3] == "--")
        return ghostscript(words[1], words[2], std::vector<std::string>(words.begin() + 4, words.end()));
    return fail("usage: publish snapshot SOURCE | copy SOURCE DEST | gs SOURCE DEST -- OPTION...");
}

}  // namespace vzdev
