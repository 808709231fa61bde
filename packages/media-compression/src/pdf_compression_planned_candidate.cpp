#include "pdf_compression_planned_candidate.hpp"

#include <iterator>
#include <optional>
#include <utility>

#include "media_compression/pdf_compression_process_environment.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "support/error.hpp"

namespace media_compression::planned {
namespace {

// A revision that cannot be read leaves the candidate without one; the
// executable lease refuses such a candidate later, not the plan.
std::optional<PDFCompressionContentRevision> revisionOf(const support::FileURL& executable) {
    try {
        return PDFCompressionSourceRevision::read(executable);
    } catch (const support::CancellationError&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// Read afresh for every command, so that a plan reflects the environment
// of the moment it is made.
PDFCompressionCommand command(std::vector<std::string> arguments, const support::FileURL& workingDirectory,
                              std::int64_t pageCount) {
    return PDFCompressionCommand(std::move(arguments), workingDirectory,
                                 PDFCompressionProcessEnvironment::sanitized(PDFCompressionProcessEnvironment::current()),
                                 PDFCompressionTimeout::seconds(pageCount));
}

PDFCompressionCandidate candidate(std::string id, std::string name, PDFCompressionCandidateTool tool,
                                  const support::FileURL& executable, std::vector<std::string> options,
                                  PDFCompressionExecution execution, const support::FileURL& workingDirectory,
                                  std::int64_t pageCount, PDFCompressionRefinement refinement) {
    std::vector<std::string> arguments{executable.path()};
    arguments.insert(arguments.end(), std::make_move_iterator(options.begin()), std::make_move_iterator(options.end()));
    std::string signature = id;
    PDFCompressionCandidate result(std::move(id), std::move(name), tool,
                                   command(std::move(arguments), workingDirectory, pageCount), execution,
                                   std::move(signature), revisionOf(executable));
    result.refinement = refinement;
    return result;
}

}  // namespace media_compression::planned
