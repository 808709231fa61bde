#pragma once
// Where filing gets its compression engine: a factory called with the
// coordinator's private namespace for each compressed filing.
#include <functional>
#include <memory>
#include <string>

#include "media_compression/pdf_compression_processing.hpp"

namespace vaderuzuze {

using PDFCompressionProcessorFactory = std::function<std::unique_ptr<media_compression::PDFCompressionProcessing>(
    const std::string& privateRootNamespace)>;

// The application's factory. This build carries no compression engine, so
// its processor refuses every request as missingTool("ghostscript"), which
// filing reports with the sentence that compression is not available.
std::unique_ptr<media_compression::PDFCompressionProcessing> makeApplicationPDFCompressionProcessor(
    const std::string& privateRootNamespace);

}  // namespace vaderuzuze
