#pragma once
// The two listings of the archive discovery: the folders under the
// document roots whose names mark an invoice archive, and the PDFs inside
// one such folder. Both walk the tree through support's folder walk (no
// link followed, hidden entries neither listed nor counted, package
// contents not entered) and stop counting at a fixed number of entries: a
// tree larger than that, or one that could not be listed whole, gives an
// incomplete scan rather than a guess from part of it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze::archive_listing {

// Only the first roots are searched; later ones still name years.
constexpr std::size_t kRootsSearched = 3;
constexpr std::size_t kEntriesPerRoot = 10000;
constexpr std::size_t kEntriesPerFolder = 5000;
// The largest file listed or sampled.
constexpr std::int64_t kMaximumFileSize = 33554432;

// Absolute dot-free paths in path order; empty when incomplete.
struct Scan {
    std::vector<std::string> paths;
    bool complete = true;
};

// Folders whose contents the discovery must not look at. Compared with
// links resolved, so that a blocked folder is blocked under every name.
class BlockedPaths {
public:
    explicit BlockedPaths(const std::vector<support::FileURL>& folders);
    // `resolvedPath`: an absolute path with its links resolved.
    bool containsResolved(const std::string& resolvedPath) const;
    // Equal for equal blocked paths.
    std::string key() const;

private:
    std::vector<std::string> resolved_;
};

// lstat: a folder (not a link to one) whose contents are on this computer.
bool isLocalDirectory(const std::string& path);
// lstat: the size of a regular file (not a link) whose contents are on this
// computer and that is at most kMaximumFileSize bytes; none otherwise.
std::optional<std::int64_t> localRegularFileSize(const std::string& path);

// The archive folders under the first kRootsSearched roots (dot-free
// paths): a root that looks like an archive itself, and every folder below
// one whose name looks like an archive, which is not entered further.
// Incomplete when a root lists more than kEntriesPerRoot entries or could
// not be listed whole.
Scan archiveFolders(const std::vector<std::string>& roots, const BlockedPaths& blocked);

// Every local PDF of at most kMaximumFileSize bytes below the folder.
// Incomplete past kEntriesPerFolder entries or when the folder could not
// be listed whole; empty and complete for a blocked folder.
Scan pdfs(const std::string& folder, const BlockedPaths& blocked);

// The listings of several searches in a row over the same folders (one
// worker call for many items): each folder is listed once, as the first
// search found it. The listings returned stay valid as long as the memo.
class ListingMemo {
public:
    const Scan& archiveFolders(const std::vector<std::string>& roots, const BlockedPaths& blocked);
    const Scan& pdfs(const std::string& folder, const BlockedPaths& blocked);
    // archive_names::provider and providerFamily of a listed file's name.
    const std::optional<std::string>& providerFamily(const std::string& fileName);

private:
    std::map<std::string, Scan> archiveFolders_;
    std::map<std::string, Scan> pdfs_;
    std::map<std::string, std::optional<std::string>> families_;
};

}  // namespace vaderuzuze::archive_listing
