// One compression's road with the real Ghostscript, in the engine's order:
// root and sweep, run folder, preparation, reservation, snapshot, binding,
// candidate, generation, adoption, publication, and the clean-up that
// leaves only the published file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "publication_fixture.hpp"
#include "support_testing/files.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using support::FileURL;

// One path serves the discovery, the planned command and the candidate's tool revision, so all
// three speak of the same file.
const std::string kGhostscript = "/usr/local/bin/gs";

// Only Ghostscript is looked up; the other tools stay missing. The probes go through the given
// runner, so they end up in its list of commands.
PDFCompressionToolchain realGhostscript(const std::shared_ptr<const PDFCompressionCommandRunning>& runner) {
    const PDFCompressionToolDiscovery discovery({}, PDFCompressionProcessEnvironment::current(), runner);
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.ghostscript =
        discovery.installation(PDFCompressionTool::ghostscript, FileURL::fromPath(kGhostscript), std::nullopt);
    return toolchain;
}

// Written by hand for a single scanned page, so no analyzer has to run. The page count of 1 has to
// agree with the one entry in the page list.
PDFCompressionAnalysis scanAnalysis() {
    PDFPageAnalysis page;
    page.classification = PDFPageClassification::scan;
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, 1, {page}, false, false, false,
                                  PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
}

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(PublicationPipeline, AGhostscriptCandidateReachesTheDestinationThroughTheSnapshot) {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    const std::string source = folder / "Rechnung.pdf";
    const std::string destination = folder / "Rechnung-klein.pdf";
    // A scan at 300 dpi leaves room to shrink: brought down to 60 dpi it keeps one pixel in 25, as
    // (300 / 60)² is 25.
    document_workflow::testing::PDFWriter().scannedPage({"Rechnung 4711", "Summe 119,00 EUR"}, 300).writeTo(source);
    const std::string sourceDigest = support::testing::sha256sumOf(source);

    // The recorder passes each command on to the real runner, so the tool really works and its
    // arguments can be checked afterwards.
    auto runner = std::make_shared<testing::RecordingRunner>(std::make_shared<SystemPDFCompressionCommandRunner>());
    const PDFCompressionToolchain toolchain = realGhostscript(runner);
    // Without a usable Ghostscript no later step means anything, so the test ends here.
    ASSERT_EQ(toolchain.ghostscript.state, PDFCompressionToolState::available);

    const FileURL root = Root::url(FileURL::fromPath(source));
    (void)Root::sweepStaleOwnedDirectoriesOutcome(root.path(), now(), Root::rootSweepLimit);
    // Made after the sweep, so the sweep meets only folders of earlier runs.
    PDFCompressionOwnedCandidateDirectory run(root);
    auto preparation = std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(source));
    const std::int64_t size = preparation->baseline().size;
    const auto required = PDFCompressionTemporaryCapacity::required(size, 0);
    // The amount is an optional and is dereferenced in the next line.
    ASSERT_TRUE(required);
    // The space is reserved before the snapshot takes up any of it.
    run.reserveCapacity(*required, Root::rootSweepLimit);
    const PDFCompressionSourceSnapshot snapshot(preparation, run.url());

    PDFCompressionExecutableSession session(toolchain, true, runner);
    // Names neither input nor output; the executor adds them, which is why the recorded command
    // ends with the snapshot's path. A threshold of 1.0 lets any image above 60 dpi be
    // downsampled.
    const PDFCompressionCommand planned(
        {kGhostscript, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dDownsampleGrayImages=true",
         "-dGrayImageDownsampleType=/Average", "-dGrayImageResolution=60", "-dGrayImageDownsampleThreshold=1.0"},
        FileURL::fromPath("/", true), testing::toolEnvironment(), PDFCompressionTimeout::seconds(1));
    const PDFCompressionCandidate candidate("gs-bilder", "Ghostscript, Bilder 60 dpi",
                                            PDFCompressionCandidateTool::ghostscript, planned,
                                            PDFCompressionExecution::direct(), "gs-60", testing::revisionOf(kGhostscript));
    const auto lease = session.bind(candidate);
    ASSERT_NE(lease, nullptr);
    // Drops what discovery and binding ran, so the count of one below is the generation alone.
    runner->commands.clear();

    // This call has to come first: it enters the candidate in the folder's table, where the next
    // line looks it up by file name, and at() throws for an unknown name. The descriptor is only
    // borrowed and stays the folder's.
    const FileURL output = run.candidateURL(candidate.id);
    const int outputDescriptor = run.candidates().at(output.lastPathComponent()).descriptor.get();
    const PDFCompressionCandidateExecutor executor{runner};
    executor.generate(candidate, snapshot.url(), size, output, outputDescriptor, scanAnalysis(), lease, run, nullptr);

    // The tool read the private copy, never the user's file, and wrote
    // under output monitoring.
    ASSERT_EQ(runner->commands.size(), 1u);
    EXPECT_EQ(runner->commands[0].arguments.back(), snapshot.url().path());
    EXPECT_EQ(runner->commands[0].monitoredOutputURL, output);
    // 512 × 1,048,576 is 536,870,912 bytes, or 512 MiB.
    EXPECT_EQ(runner->commands[0].maximumOutputBytes, std::int64_t{512} << 20);
    const auto outputSize = static_cast<std::int64_t>(std::filesystem::file_size(output.path()));
    EXPECT_GT(outputSize, 0);
    // The output must be smaller than the source, which shows that the downsampling took place.
    EXPECT_LT(outputSize, size);

    run.verifyPathIdentity();
    run.verifyCandidate(output);
    // The duplicate gives the adopted candidate a descriptor of its own, and CLOEXEC keeps it out
    // of programs started later.
    const auto adopted = run.adoptCandidate(output, [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    // Taken before publishing, so the published copy is measured against the candidate and not
    // against itself.
    const std::string candidateDigest = support::testing::sha256sumOf(output.path());
    // Checked once the tool is done and before anything is published, so a source changed in the
    // meantime yields no output.
    snapshot.verifySourceUnchanged();
    // What the callback returns comes back as published.validation, here the revision of the copy
    // itself.
    const auto published = adopted->copyValidated(
        FileURL::fromPath(destination), {},
        [](const PDFCompressionPublishedOutput& copy) { return copy.contentRevision(); });
    EXPECT_EQ(published.validation.contentDigest, candidateDigest);

    // The end of every run: the snapshot, the reservation, the run folder.
    ASSERT_EQ(::unlink(snapshot.url().path().c_str()), 0);
    run.cleanup();

    // Read after the clean-up, so the published file is shown not to depend on the run folder.
    EXPECT_EQ(support::testing::sha256sumOf(destination), candidateDigest);
    EXPECT_EQ(support::testing::sha256sumOf(source), sourceDigest);
    EXPECT_TRUE(testing::runFoldersIn(root.path()).empty());
    // All output of qpdf is thrown away, so the text read is only its exit status. 0 means neither
    // errors nor warnings; a shell that cannot find qpdf prints 127 and fails the check too.
    EXPECT_EQ(support::testing::commandOutput("qpdf --check " + support::testing::shellQuoted(destination) +
                                              " >/dev/null 2>&1; echo $?"),
              "0\n");
}

}  // namespace
}  // namespace media_compression
