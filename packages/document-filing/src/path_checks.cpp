// The checks that decide whether a path may be read, written or moved.
#include <sys/stat.h>

#include <algorithm>

#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "posix_failure.hpp"
#include "support/file_identity.hpp"

namespace document_filing {

using support::FileURL;

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool pathExists(const FileURL& url) { return support::lstatPath(url.path()).has_value(); }

namespace {
// Throws for a missing entry as well as for a link, folder or device, so callers get a status only
// for a regular file.
struct stat regularFileStatus(const FileURL& url) {
    auto status = support::lstatPath(url.path());
    if (!status) throw lastPosixFailure();
    if (!S_ISREG(status->st_mode)) throw support::cocoaError(support::CocoaCode::fileReadUnsupportedScheme);
    return *status;
}
}  // namespace

void validateRegularFile(const FileURL& url) { regularFileStatus(url); }

// One look at the entry: the identity describes the very entry found to be
// a regular file.
std::string fileIdentity(const FileURL& url) { return support::fileIdentityText(regularFileStatus(url)); }

// Checks each prefix from the root down, the last component included: "/a/b/c" is examined as
// "/a", "/a/b" and "/a/b/c". Callers that want only the folders checked pass the parent.
void validateNoSymlinkAncestors(const FileURL& url) {
    const std::string path = url.standardized().path();
    if (path.empty()) return;
    std::string prefix = path.front() == '/' ? "/" : "";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // An empty component adds nothing; for an absolute path this is the turn at the leading
        // slash, already in prefix.
        if (end > start) {
            if (!prefix.empty() && prefix.back() != '/') prefix += '/';
            prefix.append(path, start, end - start);
            auto status = support::lstatPath(prefix);
            if (!status) {
                // The rest of the path does not exist yet.
                if (errno == ENOENT) return;
                throw lastPosixFailure();
            }
            // The permitted links are matched against the whole prefix, so the same name deeper in
            // a path is still refused. After a permitted link the walk goes on below it.
            if (S_ISLNK(status->st_mode) &&
                std::find(kPermittedSymlinkPrefixes.begin(), kPermittedSymlinkPrefixes.end(),
                          prefix) == kPermittedSymlinkPrefixes.end())
                throw FilingError::pathContainsSymlink(FileURL::fromPath(prefix));
        }
        start = end + 1;
    }
}

void validatePathAbsent(const FileURL& url) {
    if (support::lstatPath(url.path())) throw FilingError::destinationAlreadyExists(url);
    // Only ENOENT proves absence here; any other error is thrown, so an unreadable path is not
    // taken for a free one.
    if (errno != ENOENT) throw lastPosixFailure();
}

// The link check passes quietly over a folder that does not exist, so the status check after it is
// what reports a missing parent. statPath follows links, which lets a permitted link to a
// directory serve as the folder.
void validateDestinationAvailable(const FileURL& destination) {
    FileURL folder = destination.deletingLastPathComponent();
    validateNoSymlinkAncestors(folder);
    auto status = support::statPath(folder.path());
    if (!status || !S_ISDIR(status->st_mode)) throw FilingError::destinationParentMissing(folder);
    validatePathAbsent(destination);
}

// The destination does not exist yet, so its folder stands in for it. A rename cannot cross file
// systems, and comparing device numbers finds that out before anything is moved.
void validateSameVolume(const FileURL& source, const FileURL& destination) {
    auto sourceStatus = support::lstatPath(source.path());
    if (!sourceStatus) throw lastPosixFailure();
    auto folderStatus = support::statPath(destination.deletingLastPathComponent().path());
    if (!folderStatus) throw lastPosixFailure();
    if (sourceStatus->st_dev != folderStatus->st_dev)
        throw FilingError::crossVolumeMove(source, destination);
}

}  // namespace document_filing
