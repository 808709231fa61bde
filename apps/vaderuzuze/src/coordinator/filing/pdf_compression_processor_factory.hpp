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

// The application's factory: the real engine, PDFCompressionProcessor over
// the system's command runner, its private workspace named by the caller
// (the coordinator's compressionNamespace(), the inspector's own name).
std::unique_ptr<media_compression::PDFCompressionProcessing> makeApplicationPDFCompressionProcessor(
    const std::string& privateRootNamespace);

}  // namespace vaderuzuze
