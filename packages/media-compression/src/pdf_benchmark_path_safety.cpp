/*
 * Checks benchmark paths for links, for containment in a root and for the expected kind of file. A
 * path is standardized first, then tested for links, then for containment, and last by stat for
 * its kind. A refusal throws PDFBenchmarkPathSafetyError, while a stat that fails outright throws
 * std::system_error. The `within` root is compared as text and not resolved here, so callers need
 * to pass the string that canonicalRoot returned.
 */
#include "media_compression/pdf_benchmark_path_safety.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/paths.hpp"

namespace media_compression {
namespace {

using Kind = PDFBenchmarkPathSafetyError::Kind;

[[noreturn]] void refuse(Kind kind, std::string path) { throw PDFBenchmarkPathSafetyError(kind, std::move(path)); }

struct stat statusOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), path);
    return status;
}

// False for every stat failure, including a link whose target is gone, so callers that must notice
// such a link also ask isSymbolicLink.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The root counts as inside itself; the callers' later checks on parent folder or file kind turn
// it away.
bool contains(const std::string& root, const std::string& path) {
    return path == root || support::hasComponentPrefix(root, path);
}

// The standardized path with its links resolved, refused when the path or
// any folder on the way is a link.
std::string linkFreePath(std::string_view path) {
    const std::string standardized = support::standardizedPath(path);
    if (PDFBenchmarkPathSafety::isSymbolicLink(standardized)) refuse(Kind::symbolicLink, standardized);
    // A link in a folder on the way shows only as a difference after resolving: if /a/b links to
    // /c, then /a/b/f resolves to /c/f and is refused.
    if (support::standardizedPath(support::resolvingSymlinks(standardized)) != standardized)
        refuse(Kind::symbolicLink, standardized);
    return standardized;
}

std::string containedCanonicalPath(std::string_view path, std::string_view within) {
    std::string resolved = linkFreePath(path);
    if (!contains(std::string(within), resolved)) refuse(Kind::outsideRoot, resolved);
    return resolved;
}

std::string descriptionOf(Kind kind, const std::string& path) {
    return std::string(PDFBenchmarkPathSafetyError::prefix(kind)) + path;
}

}  // namespace

// The base is initialized before path_, so the description reads `path` before the last
// initializer moves it away.
PDFBenchmarkPathSafetyError::PDFBenchmarkPathSafetyError(Kind kind, std::string path)
    : support::Error(std::string(kPDFBenchmarkPathSafetyErrorDomain), static_cast<int>(kind),
                     descriptionOf(kind, path)),
      kind_(kind),
      path_(std::move(path)) {}

std::string_view PDFBenchmarkPathSafetyError::prefix(Kind kind) {
    switch (kind) {
    case Kind::outsideRoot:
        return "Path escapes benchmark root: ";
    case Kind::symbolicLink:
        return "Symbolic links are not allowed in benchmark paths: ";
    case Kind::notDirectory:
        return "Expected a benchmark directory: ";
    case Kind::notRegularFile:
        return "Expected a regular benchmark file: ";
    case Kind::reportNotDirectChild:
        return "report.json must be a direct child of the benchmark root: ";
    }
    return "";
}

// Uses lstat because stat would report the target instead of the link; a path that cannot be
// examined counts as no link.
bool PDFBenchmarkPathSafety::isSymbolicLink(std::string_view path) {
    struct stat status {};
    return ::lstat(std::string(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string PDFBenchmarkPathSafety::canonicalRoot(std::string_view root) {
    std::string resolved = linkFreePath(root);
    if (!S_ISDIR(statusOf(resolved).st_mode)) refuse(Kind::notDirectory, resolved);
    return resolved;
}

void PDFBenchmarkPathSafety::validateCaseDirectory(std::string_view path, std::string_view within) {
    std::string resolved = containedCanonicalPath(path, within);
    // Only direct children pass: under /r, /r/a is accepted, while /r/a/b is refused although it
    // lies inside the root.
    if (support::deletingLastPathComponent(resolved) != within) refuse(Kind::outsideRoot, resolved);
    if (!S_ISDIR(statusOf(resolved).st_mode)) refuse(Kind::notDirectory, resolved);
}

void PDFBenchmarkPathSafety::validateInputFile(std::string_view path, std::string_view within) {
    std::string resolved = containedCanonicalPath(path, within);
    if (!S_ISREG(statusOf(resolved).st_mode)) refuse(Kind::notRegularFile, resolved);
}

bool PDFBenchmarkPathSafety::validateOptionalInputFile(std::string_view path, std::string_view within) {
    const std::string standardized = support::standardizedPath(path);
    // A dangling link fails exists but not isSymbolicLink, so it goes on to be refused instead of
    // passing for an absent file.
    if (!exists(standardized) && !isSymbolicLink(standardized)) return false;
    validateInputFile(path, within);
    return true;
}

void PDFBenchmarkPathSafety::validateReportDestination(std::string_view path, std::string_view within) {
    std::string standardized = support::standardizedPath(path);
    // Tested before containment, so /r/a/report.json is reported as not a direct child and not as
    // outside the root. The file name itself is not compared.
    if (support::deletingLastPathComponent(standardized) != within) refuse(Kind::reportNotDirectChild, standardized);
    if (!contains(std::string(within), standardized)) refuse(Kind::outsideRoot, standardized);
    // A destination that does not exist yet is accepted; one that does must be a regular file.
    if (exists(standardized) || isSymbolicLink(standardized)) validateInputFile(standardized, within);
}

}  // namespace media_compression
