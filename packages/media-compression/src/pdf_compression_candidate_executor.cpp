/*
 * Runs one planned candidate and leaves its PDF in the prepared output file. generate bundles its
 * arguments into a request and picks a path by execution kind: a specialised stage, a direct tool
 * run, or the built-in rasteriser. The direct path completes the planned arguments, checks the
 * folder and hands a bounded command to the runner. The specialised steps go through a table of
 * replaceable functions, which engine fills with the real ones. Failures leave as exceptions, and
 * judging the result is left to the caller.
 */
#include "media_compression/pdf_compression_candidate_executor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>


#include "media_compression/pdf_byte_writer.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_font_stage.hpp"
#include "media_compression/pdf_compression_icc_gray_jpeg_candidate_generator.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_soft_mask_candidate_generator.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"

#include "pdf_compression_quarantine_refusal.hpp"

namespace media_compression {
namespace {

constexpr std::int64_t kSmallestRasterDPI = 36;
constexpr std::int64_t kLargestRasterDPI = 300;

// Marked noreturn so that it can end a switch case or a check without a return value after it.
[[noreturn]] void failCreating() { throw PDFCompressionProcessorError::failedToCreateOutput(); }


// Turns the missing limit into an error, so that no tool starts without an upper bound on its
// output.
std::int64_t outputLimit(std::int64_t sourceSize) {
    const auto limit = PDFCompressionTemporaryCapacity::candidateOutputLimit(sourceSize);
    if (!limit) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    return *limit;
}

// The planned options completed with the paths: Ghostscript names its
// output as an option right after the executable and reads the source last;
// MuPDF takes the source and then the output.
std::vector<std::string> completedArguments(const PDFCompressionCandidate& candidate, const support::FileURL& source,
                                            const support::FileURL& output) {
    std::vector<std::string> arguments = candidate.command.arguments;
    // The first argument is the executable. Without it, begin() + 1 below would point past the
    // end.
    if (arguments.empty()) failCreating();
    switch (candidate.tool) {
    case PDFCompressionCandidateTool::ghostscript:
        arguments.insert(arguments.begin() + 1, "-sOutputFile=" + output.path());
        // Must stay last: the planner may end its options with -f, after which Ghostscript expects
        // file names.
        arguments.push_back(source.path());
        break;
    case PDFCompressionCandidateTool::mupdf:
        arguments.push_back(source.path());
        arguments.push_back(output.path());
        break;
    // Native candidates have no command line, so reaching this function with one is an error.
    case PDFCompressionCandidateTool::native: failCreating();
    }
    return arguments;
}

// Everything that can refuse the run comes before the runner is called: arguments, size limit,
// quarantine, and then the identity of the folder and of the output file.
void runDirect(const PDFCompressionCommandRunning& runner, const PDFCompressionCandidateRequest& request) {
    const PDFCompressionCandidate& candidate = request.candidate;
    std::vector<std::string> arguments = completedArguments(candidate, request.source, request.output);
    const std::int64_t limit = outputLimit(request.sourceSize);
    // A folder holding an unverifiable remnant of an earlier tool gets no
    // further tool run.
    refuseQuarantined(request.candidateDirectory);
    request.candidateDirectory.verifyPathIdentity();
    request.candidateDirectory.verifyCandidate(request.output);
    // MuPDF finishes by renaming a temporary file over its output, so the file behind
    // outputDescriptor may no longer be the one at the path afterwards. The last argument of the
    // command tells the runner which case it has.
    const bool isMuPDF = candidate.tool == PDFCompressionCandidateTool::mupdf;
    PDFCompressionCommand command(std::move(arguments),
                                  support::FileURL::fromPath(request.output.deletingLastPathComponent().path(), true),
                                  candidate.command.environment, candidate.command.timeoutSeconds, request.output,
                                  limit, request.outputDescriptor, isMuPDF);
    // bindingExecutable returns a new command, so its result has to be assigned. Without a lease
    // the command runs as planned.
    if (request.executableLease) command = command.bindingExecutable(request.executableLease);
    // The captured output only matters for a failure, which the runner's
    // error carries.
    (void)runner.run(command);
}

// Empties the output so that no bytes of an earlier attempt remain behind a shorter new document.
void prepareRasterOutput(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) failCreating();
    if (::ftruncate(descriptor, 0) != 0) failCreating();
    // Truncating does not move the file offset. A write at an old offset of 5000 would leave 5000
    // zero bytes in front of the PDF header.
    if (::lseek(descriptor, 0, SEEK_SET) != 0) failCreating();
}

// Rasterising discards text and vector content, so a single page not classified as a scan refuses
// the whole document. The pages are drawn through the stage table, and the result is flushed to
// disk before the method returns.
void writeRaster(const PDFCompressionCandidateStages& stages, const PDFCompressionCandidateRequest& request,
                 const PDFCompressionAnalysis& analysis, std::int64_t dpi, std::int64_t jpegQuality) {
    // Decided from the analysis alone, before the source is touched.
    const bool allScans = std::all_of(analysis.pages.begin(), analysis.pages.end(), [](const PDFPageAnalysis& page) {
        return page.classification == PDFPageClassification::scan;
    });
    // An analysis without pages passes this test, as all_of is true for an empty list. The page
    // count check on the opened document covers that case.
    if (!allScans) failCreating();
    const std::int64_t limit = outputLimit(request.sourceSize);
    support::throwIfCancelled();
    const auto document = pdfmodel::Document::open(request.source.path());
    if (!document || document->pageCount() < 1) throw PDFCompressionProcessorError::failedToReadPDF();
    support::throwIfCancelled();
    // Done only once the source has opened, so an unreadable source leaves the output untouched.
    prepareRasterOutput(request.outputDescriptor);
    PDFByteWriter writer(request.outputDescriptor, limit);
    // Maps the planner's percentage to a fraction: 60 becomes 0.6, while 0 is raised to 0.01 and
    // 150 is cut to 1.0.
    const double quality = std::clamp(static_cast<double>(jpegQuality) / 100.0, 0.01, 1.0);
    stages.rasterDocument(*document, static_cast<std::int64_t>(document->pageCount()), writer,
                          std::clamp(dpi, kSmallestRasterDPI, kLargestRasterDPI), quality,
                          RasterizedPDFColorMode::rgb);
    support::throwIfCancelled();
    // errno is read at once, before another call can overwrite it.
    if (support::systemCalls().fsync(request.outputDescriptor) != 0) throw support::posixError(errno);
}

}  // namespace

// Each entry only forwards the request to its generator. The generators take the runner they are
// given, so the choice of runner stays with the executor.
PDFCompressionCandidateStages PDFCompressionCandidateStages::engine() {
    PDFCompressionCandidateStages stages;
    stages.iccGrayJPEG = [](const PDFCompressionICCGrayJPEGCandidateGenerator& generator,
                            const PDFCompressionCandidateRequest& request, std::int64_t dpi, std::int64_t jpegQuality) {
        generator.generate(request.candidate, dpi, jpegQuality, request.source, request.sourceSize, request.output,
                           request.outputDescriptor, request.executableLease, request.candidateDirectory);
    };
    stages.softMask = [](const PDFCompressionSoftMaskCandidateGenerator& generator,
                         const PDFCompressionCandidateRequest& request) {
        generator.generate(request.candidate, request.source, request.sourceSize, request.output,
                           request.outputDescriptor, request.executableLease, request.candidateDirectory,
                           request.imageStage);
    };
    stages.fontStage = [](const PDFCompressionCandidateRequest& request, std::int64_t limit,
                          const PDFCompressionCommandRunning& runner) {
        return PDFCompressionFontStage::generateIfUsable(request.candidate, request.imageStage, request.output,
                                                         request.outputDescriptor, limit, request.candidateDirectory,
                                                         request.executableLease, runner);
    };
    // The page count goes unused here, because writePages takes the document itself.
    stages.rasterDocument = [](const pdfmodel::Document& document, std::int64_t, PDFByteWriter& writer,
                               std::int64_t dpi, double jpegQuality, RasterizedPDFColorMode colorMode) {
        RasterizedPDFWriter::writePages(document, writer, dpi, jpegQuality, colorMode);
    };
    return stages;
}

// The output must already exist and be open as outputDescriptor, with its folder entry in
// candidateDirectory. The runner must not be null for the direct and font paths, which dereference
// it.
void PDFCompressionCandidateExecutor::generate(const PDFCompressionCandidate& candidate, const support::FileURL& source,
                                               std::int64_t sourceSize, const support::FileURL& output,
                                               int outputDescriptor, const PDFCompressionAnalysis& analysis,
                                               const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease,
                                               PDFCompressionOwnedCandidateDirectory& candidateDirectory,
                                               const PDFCompressionPublishedOutput* imageStage) const {
    const PDFCompressionCandidateRequest request{candidate, source,          sourceSize,         output,
                                                 outputDescriptor, executableLease, candidateDirectory, imageStage};
    const PDFCompressionExecution& execution = candidate.execution;
    switch (execution.kind) {
    case PDFCompressionExecution::Kind::iccGrayJPEGStage:
        stages.iccGrayJPEG(PDFCompressionICCGrayJPEGCandidateGenerator{PDFCompressionBoundCommandRunner{runner}}, request,
                           execution.dpi, execution.jpegQuality);
        return;
    case PDFCompressionExecution::Kind::softMask:
        stages.softMask(PDFCompressionSoftMaskCandidateGenerator{PDFCompressionBoundCommandRunner{runner}}, request);
        return;
    case PDFCompressionExecution::Kind::fontSubsetAfterImage:
        // The font stage may decline, for example when imageStage does not suit it. Only then does
        // the full command run from the original source, so the candidate is still produced.
        if (stages.fontStage(request, outputLimit(sourceSize), *runner)) return;
        runDirect(*runner, request);
        return;
    case PDFCompressionExecution::Kind::direct: runDirect(*runner, request); return;
    case PDFCompressionExecution::Kind::raster:
        // The only path that reads the analysis, and the only one that uses neither the runner nor
        // the executable lease.
        writeRaster(stages, request, analysis, execution.dpi, execution.jpegQuality);
        return;
    }
}

}  // namespace media_compression
