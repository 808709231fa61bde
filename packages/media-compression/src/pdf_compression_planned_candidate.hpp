#pragma once
// How the planner makes a candidate, for the plan and for the refinement
// pass it builds over a winner alike: the executable's path followed by the
// options, the process environment reduced afresh for every command, the
// timeout by page count, and the executable's revision when it can be read.
#include <cstdint>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_candidate.hpp"

namespace media_compression::planned {

PDFCompressionCommand command(std::vector<std::string> arguments, const support::FileURL& workingDirectory,
                              std::int64_t pageCount);

// Id and strategy signature are the same text.
PDFCompressionCandidate candidate(std::string id, std::string name, PDFCompressionCandidateTool tool,
                                  const support::FileURL& executable, std::vector<std::string> options,
                                  PDFCompressionExecution execution, const support::FileURL& workingDirectory,
                                  std::int64_t pageCount,
                                  PDFCompressionRefinement refinement = PDFCompressionRefinement::none);

}  // namespace media_compression::planned
