/*
 * Walks folder trees for the discovery and remembers the results. archiveFolders and pdfs each
 * hand a Listing subclass to the shared folder walk, which calls visit per entry; visit filters
 * and counts, and take in the subclass collects the paths. The outcome must be read from complete
 * after walk has returned, because an overflow or a failed folder only sets a flag on the way.
 * ListingMemo puts both scans behind maps, so a repeated question is answered without a second
 * walk.
 */
#include "coordinator/archive/archive_listing.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "coordinator/archive/archive_names.hpp"
#include "coordinator/scanning/local_files.hpp"
#include "support/folder_walk.hpp"
#include "support/paths.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"

namespace vaderuzuze::archive_listing {
namespace {

using support::WalkEntry;
using support::WalkEntryKind;

// A link is reported as itself, so the S_ISDIR and S_ISREG tests on the result fail for it. A
// missing path and any other failure both give none.
std::optional<struct stat> lstatPath(const std::string& path) {
    struct stat status {};
    if (support::systemCalls().statAt(AT_FDCWD, path.c_str(), status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

// Shared by the PDF listing and the later size query, so both apply one rule. The limit is
// inclusive: 33554432 bytes pass, one more does not.
bool isLocalRegularFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && !isDataless(status) && status.st_size <= kMaximumFileSize;
}

// Counts what the walk lists and notes whether the listing was whole. The
// walk never follows a link, so below the listed folder an entry's path
// with links resolved is the folder's resolved path plus the same tail:
// the blocked paths are tested without asking the disk per entry.
class Listing : public support::FolderVisitor {
public:
    // The folder's links are resolved once here. The blocked paths are held by reference and must
    // outlive the listing.
    Listing(const std::string& folder, const BlockedPaths& blocked, std::size_t limit)
        : folder_(folder), resolvedFolder_(support::resolvingSymlinks(folder)), blocked_(blocked), limit_(limit) {}

    // Walks the folder; false when it could not be opened.
    bool walk() {
        // The flags repeat the folder and link checks at the moment of opening: if a link or a
        // file has taken the folder's place since, the open fails and the callers report an
        // incomplete scan.
        support::UniqueFd fd(support::openCloexec(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!fd) return false;
        support::walkFolder(std::move(fd), folder_, support::WalkScope::documents, *this);
        return true;
    }

    bool visit(const WalkEntry& entry) final {
        // Hidden entries are not listed; a name that is no UTF-8 cannot be
        // a folder or file the discovery could ever propose.
        if (entry.kind == WalkEntryKind::hidden || entry.kind == WalkEntryKind::undecodableName) return false;
        // With a limit of 5000 the 5000th entry is still taken and the next one sets the flag.
        // Blocked entries count too, because they are tested only afterwards.
        if (++count_ > limit_) {
            overflowed_ = true;
            return false;
        }
        // For a folder "/u/docs" that resolves to "/v/docs", the entry "/u/docs/a/b.pdf" is tested
        // as "/v/docs/a/b.pdf". Returning false for a blocked folder keeps the walk out of
        // everything below it.
        if (blocked_.containsResolved(resolvedFolder_ + entry.path.substr(folder_.size()))) return false;
        return take(entry);
    }

    // One unreadable folder at any depth makes the whole listing incomplete. Unlike an overflow,
    // it is not reported through finished.
    void listingFailed(const std::string&, int) final { failed_ = true; }
    bool finished() const final { return overflowed_; }
    bool complete() const noexcept { return !overflowed_ && !failed_; }

protected:
    // An entry outside every blocked path: true enters a folder.
    virtual bool take(const WalkEntry& entry) = 0;

private:
    std::string folder_;
    std::string resolvedFolder_;
    const BlockedPaths& blocked_;
    std::size_t limit_;
    std::size_t count_ = 0;
    bool overflowed_ = false;
    bool failed_ = false;
};

// Archive folders are collected and not entered: their contents are the
// PDF listing's, and other folders are entered in search of them.
class FolderListing final : public Listing {
public:
    FolderListing(const std::string& root, const BlockedPaths& blocked, std::vector<std::string>& found)
        : Listing(root, blocked, kEntriesPerRoot), found_(found) {}

private:
    bool take(const WalkEntry& entry) override {
        // A package passes here because its name may mark an archive as well; PDFListing enters
        // plain folders only.
        if (entry.kind != WalkEntryKind::folder && entry.kind != WalkEntryKind::packageFolder) return false;
        // Tested before the name, so an archive folder whose contents are not on this computer is
        // not collected either.
        if (isDataless(entry.status)) return false;
        if (archive_names::looksLikeArchive(entry.name)) {
            found_.push_back(entry.path);
            return false;
        }
        return true;
    }

    // The caller's vector, which gathers the folders of all searched roots.
    std::vector<std::string>& found_;
};

class PDFListing final : public Listing {
public:
    PDFListing(const std::string& folder, const BlockedPaths& blocked) : Listing(folder, blocked, kEntriesPerFolder) {}

    std::vector<std::string> files;

private:
    bool take(const WalkEntry& entry) override {
        // A folder whose contents are elsewhere is skipped without making the scan incomplete.
        if (entry.kind == WalkEntryKind::folder) return !isDataless(entry.status);
        if (entry.kind == WalkEntryKind::pdfFile && isLocalRegularFile(entry.status)) files.push_back(entry.path);
        return false;
    }
};

// Drops whatever was collected, so that no caller can mistake a part for the whole.
Scan incomplete() { return Scan{{}, false}; }

}  // namespace

BlockedPaths::BlockedPaths(const std::vector<support::FileURL>& folders) {
    resolved_.reserve(folders.size());
    for (const auto& folder : folders) resolved_.push_back(support::resolvingSymlinks(folder.path()));
}

// Without blocked folders nothing matches, and every path is allowed.
bool BlockedPaths::containsResolved(const std::string& resolvedPath) const {
    return std::any_of(resolved_.begin(), resolved_.end(), [&](const std::string& blocked) {
        return support::hasComponentPrefix(blocked, resolvedPath);
    });
}

std::string BlockedPaths::key() const {
    std::string joined;
    // The terminator cannot occur in a path. Without it "/a" and "/b" would give the same key as
    // the single path "/a/b".
    for (const auto& path : resolved_) joined += path + '\0';
    return joined;
}

bool isLocalDirectory(const std::string& path) {
    const auto status = lstatPath(path);
    return status && S_ISDIR(status->st_mode) && !isDataless(*status);
}

// The discovery asks this again right before it reads a sample, since the file may have changed or
// vanished after the listing.
std::optional<std::int64_t> localRegularFileSize(const std::string& path) {
    const auto status = lstatPath(path);
    if (!status || !isLocalRegularFile(*status)) return std::nullopt;
    return static_cast<std::int64_t>(status->st_size);
}

Scan archiveFolders(const std::vector<std::string>& roots, const BlockedPaths& blocked) {
    std::vector<std::string> found;
    const std::size_t searched = std::min(roots.size(), kRootsSearched);
    for (std::size_t index = 0; index < searched; ++index) {
        const std::string& root = roots[index];
        // A blocked, missing or linked root is passed over and leaves the scan complete.
        if (blocked.containsResolved(support::resolvingSymlinks(root)) || !isLocalDirectory(root)) continue;
        // A root named like an archive is one, and is still searched below.
        if (archive_names::looksLikeArchive(support::lastPathComponent(root))) found.push_back(root);
        // A new listing for each root starts its own count, while the folders found add up.
        FolderListing listing(root, blocked, found);
        // One incomplete root discards the finds of the others: an unseen folder might also fit,
        // and the discovery proposes a folder only when it is the single one.
        if (!listing.walk() || !listing.complete()) return incomplete();
    }
    // Nested roots find a folder twice.
    std::set<std::string> seen;
    std::vector<std::string> folders;
    // With the roots "/d" and "/d/Belege", the second is found below the first and again as a root
    // itself. The set keeps its own copy, so the path can be moved afterwards.
    for (auto& folder : found)
        if (seen.insert(folder).second) folders.push_back(std::move(folder));
    archive_names::sortInPathOrder(folders);
    return Scan{std::move(folders), true};
}

Scan pdfs(const std::string& folder, const BlockedPaths& blocked) {
    // Empty but complete, so the discovery goes on with the other folders instead of giving up.
    if (blocked.containsResolved(support::resolvingSymlinks(folder))) return Scan{};
    PDFListing listing(folder, blocked);
    if (!listing.walk() || !listing.complete()) return incomplete();
    archive_names::sortInPathOrder(listing.files);
    return Scan{std::move(listing.files), true};
}

const Scan& ListingMemo::archiveFolders(const std::vector<std::string>& roots, const BlockedPaths& blocked) {
    std::string key = blocked.key();
    // Roots past the limit are left out because they do not change the listing.
    for (std::size_t index = 0; index < std::min(roots.size(), kRootsSearched); ++index) key += '\n' + roots[index];
    const auto known = archiveFolders_.find(key);
    if (known != archiveFolders_.end()) return known->second;
    // An incomplete scan is remembered as well and not tried again. Map entries stay in place when
    // others are added, so references handed out earlier remain valid. The qualified name is
    // needed to reach the free function instead of this member.
    return archiveFolders_.emplace(std::move(key), archive_listing::archiveFolders(roots, blocked)).first->second;
}

const Scan& ListingMemo::pdfs(const std::string& folder, const BlockedPaths& blocked) {
    std::string key = blocked.key() + '\n' + folder;
    const auto known = pdfs_.find(key);
    if (known != pdfs_.end()) return known->second;
    return pdfs_.emplace(std::move(key), archive_listing::pdfs(folder, blocked)).first->second;
}

// A name without a provider is stored as none, so it is not parsed again either.
const std::optional<std::string>& ListingMemo::providerFamily(const std::string& fileName) {
    const auto known = families_.find(fileName);
    if (known != families_.end()) return known->second;
    std::optional<std::string> family;
    if (const auto provider = archive_names::provider(fileName)) family = archive_names::providerFamily(*provider);
    return families_.emplace(fileName, std::move(family)).first->second;
}

}  // namespace vaderuzuze::archive_listing
