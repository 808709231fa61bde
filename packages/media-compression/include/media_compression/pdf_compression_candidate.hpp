#pragma once
// One planned strategy, and the candidate it became once generated.
#include <cstdint>
#include <optional>
#include <string>

#include "media_compression/pdf_compression_candidate_tool.hpp"
#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_execution.hpp"
#include "support/file_url.hpp"

namespace media_compression {

// The post-pass the winner refinement may apply to a winning candidate.
enum class PDFCompressionRefinement { none, losslessCleanup, fontSubsetCleanup, scanImages };

struct PDFCompressionCandidate {
    // The only initializer; refinement starts as none.
    PDFCompressionCandidate(std::string id, std::string strategyName, PDFCompressionCandidateTool tool,
                            PDFCompressionCommand command, PDFCompressionExecution execution,
                            std::string strategySignature,
                            std::optional<PDFCompressionContentRevision> executableRevision);

    PDFCompressionRefinement refinement = PDFCompressionRefinement::none;
    PDFCompressionCandidateTool tool;
    // Names the candidate's output file and its observations.
    std::string id;
    // Begins every diagnostic line about the candidate.
    std::string strategyName;
    PDFCompressionCommand command;
    PDFCompressionExecution execution;
    std::string strategySignature;
    // The tool executable as it was when the candidate was planned; absent
    // when it could not be read or no executable is involved.
    std::optional<PDFCompressionContentRevision> executableRevision;
};

struct PDFGeneratedCandidate {
    PDFCompressionCandidate candidate;
    support::FileURL fileURL;
    std::int64_t sizeBytes = 0;
};

}  // namespace media_compression
