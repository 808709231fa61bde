/*
 * Defines how a candidate is assembled from its recipe parts and how its tool maps to and from
 * text. Both directions of the mapping read one table, so they cannot drift apart.
 */
#include "media_compression/pdf_compression_candidate.hpp"

#include <utility>

#include "support/json.hpp"

namespace media_compression {

namespace {
// A tool added to the enum needs a row here. preparedInput in the candidate recipes compares the
// text "ghostscript", so renaming that entry would change which input Ghostscript gets.
constexpr support::EnumCase<PDFCompressionCandidateTool> kToolCases[] = {
    {PDFCompressionCandidateTool::ghostscript, "ghostscript"},
    {PDFCompressionCandidateTool::mupdf, "mupdf"},
    {PDFCompressionCandidateTool::native, "native"},
};
}  // namespace

std::string_view rawValue(PDFCompressionCandidateTool tool) { return support::rawValue(tool, kToolCases); }

// Gives an optional because the text may match no row.
std::optional<PDFCompressionCandidateTool> pdfCompressionCandidateToolFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kToolCases);
}

PDFCompressionCandidate::PDFCompressionCandidate(std::string id_, std::string strategyName_,
                                                 PDFCompressionCandidateTool tool_, PDFCompressionCommand command_,
                                                 PDFCompressionExecution execution_, std::string strategySignature_,
                                                 std::optional<PDFCompressionContentRevision> executableRevision_)
    : tool(tool_),
      id(std::move(id_)),
      strategyName(std::move(strategyName_)),
      command(std::move(command_)),
      execution(execution_),
      strategySignature(std::move(strategySignature_)),
      executableRevision(std::move(executableRevision_)) {}

}  // namespace media_compression
