#include "coordinator/filing/pdf_compression_processor_factory.hpp"

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_processor.hpp"

namespace vaderuzuze {

// A processor per compressed filing: it discovers the tools when made, so
// a Ghostscript installed while the application runs is found at the next
// filing. Discovery asks each tool for its version once, about a tenth of
// a second, small beside the compression itself.
std::unique_ptr<media_compression::PDFCompressionProcessing> makeApplicationPDFCompressionProcessor(
    const std::string& privateRootNamespace) {
    return std::make_unique<media_compression::PDFCompressionProcessor>(
        std::make_shared<media_compression::SystemPDFCompressionCommandRunner>(), privateRootNamespace);
}

}  // namespace vaderuzuze
