#include "document_filing/filing_plan.hpp"

#include <set>
#include <utility>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "support/error.hpp"

namespace document_filing {

using support::FileURL;

namespace {
bool isAbsolute(const FileURL& url) { return url.path().starts_with('/'); }
}  // namespace

FilingPlan::FilingPlan(support::UUID id, const FileURL& sourceURL,
                       const std::vector<FileURL>& copyDestinations,
                       const std::optional<FileURL>& moveDestination,
                       std::optional<FilingPreparedCompression> compression)
    : id_(id), compression_(std::move(compression)) {
    if (copyDestinations.empty() && !moveDestination)
        throw support::cocoaError(support::CocoaCode::fileWriteInvalidFileName);

    // Exact text equality of the standardized paths: destinations that
    // differ only in letter case are distinct here. The error names the
    // source, as callers have always shown it.
    std::vector<std::string> paths;
    if (moveDestination) paths.push_back(moveDestination->standardized().path());
    for (const auto& destination : copyDestinations) paths.push_back(destination.standardized().path());
    if (std::set<std::string>(paths.begin(), paths.end()).size() < paths.size())
        throw FilingError::destinationAlreadyExists(sourceURL);

    // The journal keeps file URLs, which name absolute paths only: a
    // relative one would be recorded as a URL that cannot be read back.
    if (!isAbsolute(sourceURL)) throw support::cocoaError(support::CocoaCode::fileReadInvalidFileName);
    for (const auto& destination : copyDestinations)
        if (!isAbsolute(destination)) throw support::cocoaError(support::CocoaCode::fileWriteInvalidFileName);
    if (moveDestination && !isAbsolute(*moveDestination))
        throw support::cocoaError(support::CocoaCode::fileWriteInvalidFileName);

    sourceFingerprint_ = DocumentHash::hash(sourceURL);
    sourceURL_ = sourceURL.standardized();
    copyDestinations_.reserve(copyDestinations.size());
    for (const auto& destination : copyDestinations) copyDestinations_.push_back(destination.standardized());
    if (moveDestination) moveDestination_ = moveDestination->standardized();
}

}  // namespace document_filing
