#include <string>

#include "document_filing/document_filer.hpp"
#include "document_filing/filing_file_system.hpp"

namespace document_filing {
namespace {
support::FileURL sibling(const FilingStep& step, std::string_view suffix) {
    const support::FileURL& destination = step.destinationURL;
    std::string name = ".";
    name += destination.lastPathComponent();
    name += '.';
    name += step.id.text();
    name += suffix;
    return destination.deletingLastPathComponent().appendingPathComponent(name);
}
}  // namespace

support::FileURL stagedCopyURL(const FilingStep& step) { return sibling(step, ".filing-staged"); }
support::FileURL undoQuarantineURL(const FilingStep& step) { return sibling(step, ".filing-undo"); }
support::FileURL cleanupQuarantineURL(const FilingStep& step) {
    return sibling(step, ".filing-cleanup");
}

support::FileURL DocumentFiler::stagingCleanupQuarantineURL(const FilingStep& step) {
    return cleanupQuarantineURL(step);
}

}  // namespace document_filing
