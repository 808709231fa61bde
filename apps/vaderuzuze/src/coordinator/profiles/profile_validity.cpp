// The rules a filing profile must pass before it is stored. They protect
// automatic filing above all: a profile may file by itself only with both
// anchor texts confirmed, and only into existing folders reached without a
// link, since a link could later point anywhere.
#include <filesystem>
#include <system_error>

#include "coordinator/profiles/profile_editing.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingNamingOption;
using document_library::FilingSourceRetentionMode;

bool blank(const std::string& text) { return support::trimWhiteSpace(text).empty(); }
bool blank(const std::optional<std::string>& text) { return !text || blank(*text); }

// Standardized, free of links and something there (a link at the end would
// already differ from its resolved form).
bool usableDestination(const support::FileURL& url) {
    const std::string path = url.standardized().path();
    if (support::resolvingSymlinks(path) != path) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

bool ProfileEditing::compressesTheOnlyMovedCopy(const FilingProfile& profile) {
    return profile.sourceRetentionMode == FilingSourceRetentionMode::moveAfterCopies &&
           profile.approvedDestinations.size() == 1 && profile.compressionOptIn;
}

bool ProfileEditing::valid(const FilingProfile& profile) {
    if (blank(profile.providerLabel) || blank(profile.contextLabel)) return false;
    if (profile.contextRootIDs.empty() || profile.approvedDestinations.empty()) return false;
    const auto& naming = profile.namingOptions;
    if (naming.size() != 1 ||
        (naming[0] != FilingNamingOption::preserveFilename && naming[0] != FilingNamingOption::invoiceDate))
        return false;
    if (compressesTheOnlyMovedCopy(profile)) return false;
    if (profile.automationEnabled && (blank(profile.recipientMatch) || blank(profile.providerMatch))) return false;
    for (const auto& destination : profile.approvedDestinations)
        if (!usableDestination(destination.url)) return false;
    return true;
}

}  // namespace vaderuzuze
