#include "coordinator/filing/pdf_compression_processor_factory.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"

namespace vaderuzuze {
namespace {

class UnavailablePDFCompressionProcessor final : public media_compression::PDFCompressionProcessing {
public:
    media_compression::CompressedPDF compressPDF(const support::FileURL&,
                                                 const media_compression::PDFCompressionSettings&,
                                                 const support::FileURL&) override {
        throw media_compression::PDFCompressionProcessorError::missingTool("ghostscript");
    }
};

}  // namespace

std::unique_ptr<media_compression::PDFCompressionProcessing> makeApplicationPDFCompressionProcessor(
    const std::string&) {
    return std::make_unique<UnavailablePDFCompressionProcessor>();
}

}  // namespace vaderuzuze
