/*
 * Answers whether a file found now is the one a step recorded, by comparing identity texts.
 * Callers holding an identity and callers holding only a URL both end in isFiledFile, which looks
 * at the folder's file system only when the two texts differ.
 */
#include "recorded_file.hpp"

#include "document_filing/filed_file_identity.hpp"
#include "document_filing/filing_file_system.hpp"
#include "support/folder_identity.hpp"

namespace document_filing {
std::string_view deviceOf(std::string_view identity) { return identity.substr(0, identity.find(':')); }

// For "2049:77" this gives "77"; a text without a colon gives an empty view, which isFiledFile
// never takes for a match.
std::string_view inodeOf(std::string_view identity) {
    const std::size_t colon = identity.find(':');
    return colon == std::string_view::npos ? std::string_view() : identity.substr(colon + 1);
}

bool isFiledFile(const std::optional<std::string>& folderFiledInto, const std::string& recorded,
                 const std::string& current, const support::FileURL& folder) {
    if (current == recorded) return true;
    // With "2049:77" recorded and "2065:77" found, only the inode agrees. Unrelated file systems
    // reuse the same numbers, so the folder must also prove to be on the file system filed into.
    if (!folderFiledInto || inodeOf(current).empty() || inodeOf(current) != inodeOf(recorded)) return false;
    const std::optional<std::string> now = support::folderIdentityText(folder.path());
    return now && support::sameFileSystem(*folderFiledInto, *now);
}

bool isRecordedFile(const FilingStep& step, const std::string& recorded, const std::string& current,
                    const support::FileURL& folder) {
    return isFiledFile(step.destinationFolderIdentity, recorded, current, folder);
}

support::FileURL undoQuarantineOf(const FilingStep& step) {
    return step.undoQuarantineURL ? *step.undoQuarantineURL : undoQuarantineURL(step);
}

bool recordedFileAt(const FilingStep& step, const std::optional<std::string>& recorded, const support::FileURL& url) {
    if (!recorded) return false;
    return isRecordedFile(step, *recorded, fileIdentity(url), url.deletingLastPathComponent());
}

}  // namespace document_filing
