#include "coordinator/archive/archive_destination_discovery.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "coordinator/archive/archive_listing.hpp"
#include "coordinator/archive/archive_names.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

using archive_listing::BlockedPaths;
using Result = ArchiveDestinationDiscovery::Result;

// Enough to notice a copy that is already filed, without reading a whole
// archive: the first files in path order, within a byte budget.
constexpr std::size_t kSampledFiles = 12;
constexpr std::int64_t kSampledBytes = 33554432;

std::string decimal(std::size_t value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end);
}

Result reasonOnly(std::string reason) { return Result{std::nullopt, std::move(reason), std::nullopt}; }

Result proposal(const std::string& folder, std::size_t sampled, std::size_t matching) {
    const std::string examples =
        sampled == 1 ? "einer \u00E4hnlichen Rechnung" : decimal(sampled) + " \u00E4hnlichen Rechnungen";
    return Result{support::FileURL::fromPath(folder, true),
                  "Lokaler Ablagevorschlag aus " + examples + ". Stichprobe: " + decimal(sampled) + " von " +
                      decimal(matching) +
                      " passenden Dateien gepr\u00FCft; keine vollst\u00E4ndige Duplikatpr\u00FCfung. "
                      "Freigabe bleibt erforderlich.",
                  std::nullopt};
}

// The provider family of a file name that begins with a date and names a
// provider; none otherwise.
std::optional<std::string> familyOf(const std::string& fileName, archive_listing::ListingMemo* memo) {
    if (memo) return memo->providerFamily(fileName);
    const auto provider = archive_names::provider(fileName);
    if (!provider) return std::nullopt;
    return archive_names::providerFamily(*provider);
}

std::vector<std::string> dotFreePaths(const std::vector<support::FileURL>& urls) {
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(support::standardizedPath(url.path()));
    return paths;
}

// The files of the one remaining folder, in path order, compared with the
// invoice until the sample is full. A file that does not fit the budget is
// passed over, not the end: a smaller one after it may still fit.
Result sample(const std::string& folder, const std::vector<std::string>& files, std::string_view digest) {
    std::size_t sampled = 0;
    std::int64_t bytes = 0;
    for (const std::string& file : files) {
        if (sampled == kSampledFiles) break;
        const auto size = archive_listing::localRegularFileSize(file);
        if (!size || bytes + *size > kSampledBytes) continue;
        std::string fileDigest;
        try {
            fileDigest = file_renaming::RenameFingerprint::capture(support::FileURL::fromPath(file)).digest;
        } catch (...) {
            continue;  // gone, replaced or unreadable since it was listed
        }
        if (fileDigest == digest)
            return Result{std::nullopt, "Byte-identische Datei bereits im lokalen Archiv gefunden.",
                          support::FileURL::fromPath(file)};
        ++sampled;
        bytes += *size;
    }
    if (sampled == 0) return reasonOnly("Passende lokale Rechnungen sind nicht lesbar.");
    return proposal(folder, sampled, files.size());
}

}  // namespace

ArchiveDestinationDiscovery::Result ArchiveDestinationDiscovery::suggest(
    std::string_view name, std::string_view digest, const support::FileURL& source,
    const std::vector<support::FileURL>& documentRoots, const std::vector<support::FileURL>& blockedPaths,
    archive_listing::ListingMemo* memo) {
    // Names first: without provider and year nothing on disk can match.
    const auto provider = archive_names::provider(name);
    const auto year = archive_names::year(name);
    if (!provider || !year) return reasonOnly("Kein eindeutiger Anbieter f\u00FCr einen Zielvorschlag.");
    const std::string family = archive_names::providerFamily(*provider);

    const BlockedPaths blocked(blockedPaths);
    const std::vector<std::string> roots = dotFreePaths(documentRoots);
    // A shared listing is read in place, not copied for each item.
    archive_listing::Scan ownFolders;
    const archive_listing::Scan& folders =
        memo ? memo->archiveFolders(roots, blocked) : (ownFolders = archive_listing::archiveFolders(roots, blocked));
    if (!folders.complete) return reasonOnly("Lokales Archiv ist zu umfangreich f\u00FCr einen sicheren Vorschlag.");

    const std::string invoice = support::resolvingSymlinks(source.path());
    // The matching files by the folder that holds them. A folder found
    // inside another found folder is listed by both scans, so its files
    // count twice, as both listings show them.
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& folder : folders.paths) {
        archive_listing::Scan ownFiles;
        const archive_listing::Scan& files =
            memo ? memo->pdfs(folder, blocked) : (ownFiles = archive_listing::pdfs(folder, blocked));
        if (!files.complete)
            return reasonOnly("Passender Archivordner ist zu umfangreich f\u00FCr einen sicheren Vorschlag.");
        // Listed without following links: below the folder, resolving a
        // path only changes the folder's part of it.
        const std::string resolvedFolder = support::resolvingSymlinks(folder);
        for (const std::string& file : files.paths) {
            if (familyOf(support::lastPathComponent(file), memo) != family) continue;
            if (resolvedFolder + file.substr(folder.size()) == invoice) continue;
            groups[support::deletingLastPathComponent(file)].push_back(file);
        }
    }

    const std::set<std::string> invoiceYear{*year};
    std::vector<std::pair<std::string, std::vector<std::string>>> fitting;
    for (auto& [folder, files] : groups) {
        const std::set<std::string> tokens = archive_names::yearTokens(folder, roots);
        if (tokens.empty() || tokens == invoiceYear) fitting.emplace_back(folder, std::move(files));
    }
    if (fitting.size() > 1)
        return reasonOnly("Mehrere lokale Archivordner passen zum Anbieter. Ziel bitte w\u00E4hlen.");
    if (fitting.empty()) return reasonOnly("Kein passender lokaler Archivordner f\u00FCr " + *year + " gefunden.");

    auto& [folder, files] = fitting.front();
    archive_names::sortInPathOrder(files);
    return sample(folder, files, digest);
}

std::vector<support::FileURL> ArchiveDestinationDiscovery::defaultDocumentRoots(const support::FileURL& home) {
    std::vector<support::FileURL> roots;
    for (const char* relative : {"Documents", "My Drive/Documents", "Google Drive/Documents"}) {
        auto root = home.appendingPathComponent(relative, true).standardized();
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    std::stable_sort(roots.begin(), roots.end(),
                     [](const support::FileURL& a, const support::FileURL& b) { return a.path() < b.path(); });
    return roots;
}

}  // namespace vaderuzuze
