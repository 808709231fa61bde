// The structural comparison of a candidate against its original, as the
// compression engine runs it: {"rejection": RAW} with the first structural
// property the candidate lost, or {"rejection": null}.
#include <iostream>
#include <memory>

#include "commands.hpp"
#include "media_compression/pdf_candidate_rejection.hpp"
#include "media_compression/pdf_compression_structural_validator.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace vzdev {

int compareCommand(std::span<char* const> arguments) {
    if (arguments.size() != 2) return fail("usage: vzdev compare ORIGINAL CANDIDATE");
    const std::string originalPath = arguments[0];
    const std::string candidatePath = arguments[1];
    const auto original = media_compression::pdfmodel::Document::open(originalPath);
    const media_compression::PDFCompressionStructuralValidator validator;
    const auto rejection = validator.rejectionCheckingCancellation(originalPath, candidatePath,
                                                                   [&] { return original.get(); });
    if (rejection)
        std::cout << "{\"rejection\": \"" << media_compression::rawValue(*rejection) << "\"}\n";
    else
        std::cout << "{\"rejection\": null}\n";
    return 0;
}

}  // namespace vzdev
