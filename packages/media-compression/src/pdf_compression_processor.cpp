#include "media_compression/pdf_compression_processor.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_pipeline.hpp"
#include "media_compression/pdf_compression_process_environment.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/error.hpp"

namespace media_compression {

namespace {

// Probes run with the reduced environment in the temporary folder, over
// the processor's own runner; the search reads the whole environment for
// PATH and the tool-path variables. Never throws: what is missing or unfit
// is recorded in the toolchain and surfaces when a compression needs it.
PDFCompressionToolchain discoveredToolchain(const std::shared_ptr<const PDFCompressionCommandRunning>& runner) {
    return PDFCompressionToolDiscovery({}, PDFCompressionProcessEnvironment::current(), runner).discover();
}

// The pipeline's own defaults are the system's configuration: tool
// revalidation, the default structural validator, no validation override,
// the 16 GiB retention limit and hooks that do nothing.
std::shared_ptr<const PDFCompressionPipeline> configuredPipeline(
    PDFCompressionToolchain toolchain, std::shared_ptr<const PDFCompressionCommandRunning> runner,
    std::optional<std::string> privateRootNamespace) {
    return std::make_shared<const PDFCompressionPipeline>(std::move(toolchain), std::move(runner),
                                                          PDFCompressionAnalyzer(), std::move(privateRootNamespace));
}

}  // namespace

PDFCompressionProcessor::PDFCompressionProcessor(std::shared_ptr<const PDFCompressionPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {}

PDFCompressionProcessor::PDFCompressionProcessor(std::shared_ptr<const PDFCompressionCommandRunning> runner)
    : PDFCompressionProcessor(configuredPipeline(discoveredToolchain(runner), runner, std::nullopt)) {}

PDFCompressionProcessor::PDFCompressionProcessor(std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                                 std::string privateRootNamespace)
    : PDFCompressionProcessor(
          configuredPipeline(discoveredToolchain(runner), runner, std::move(privateRootNamespace))) {}

PDFCompressionProcessor::PDFCompressionProcessor(PDFCompressionToolchain toolchain,
                                                 std::shared_ptr<const PDFCompressionCommandRunning> runner)
    : PDFCompressionProcessor(configuredPipeline(std::move(toolchain), std::move(runner), std::nullopt)) {}

PDFInfo PDFCompressionProcessor::info(const support::FileURL& url) const {
    std::int64_t pageCount = 0;
    {
        const auto document = pdfmodel::Document::open(url.path());
        if (!document) throw PDFCompressionProcessorError::failedToReadPDF();
        pageCount = static_cast<std::int64_t>(document->pageCount());
    }
    struct stat status {};
    if (::stat(url.path().c_str(), &status) != 0) throw support::cocoaReadError(errno);
    return {static_cast<std::int64_t>(status.st_size), pageCount};
}

CompressedPDF PDFCompressionProcessor::compressPDF(const support::FileURL& at, const PDFCompressionSettings& settings,
                                                   const support::FileURL& outputDirectory) {
    return compressPDF(at, settings, outputDirectory, {}, {});
}

// The pipeline opens its own platform object scope around the run.
CompressedPDF PDFCompressionProcessor::compressPDF(const support::FileURL& at, const PDFCompressionSettings& settings,
                                                   const support::FileURL& outputDirectory,
                                                   const CandidateObserver& observeCandidate,
                                                   const ProgressReporter& progress) {
    return pipeline_->compress(at, settings, outputDirectory, observeCandidate, progress);
}

}  // namespace media_compression
