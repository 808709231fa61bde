#pragma once
// One naming policy per folder, kept in a JSON file that maps folder keys
// (the folder's path with symbolic links resolved, standardized) to coded
// policies. The store takes no lock: every save reads, changes and rewrites
// the whole file, so its callers run saves to one file one at a time.
#include <string>

#include "document_workflow/naming_policy.hpp"
#include "support/file_url.hpp"

namespace document_workflow {

struct FolderNamingPolicyStore {
    support::FileURL url;  // the store file

    explicit FolderNamingPolicyStore(support::FileURL url) : url(std::move(url)) {}

    // The folder's stored policy, or the default policy when the file does
    // not exist or has no entry for the folder. Throws the read error or
    // the DecodingError of an existing file.
    NamingPolicy load(const support::FileURL& folder) const;

    // Stores the policy under the folder's key and keeps every other entry.
    // A file that cannot be read or decoded is left alone (its error is
    // thrown); otherwise the store's folder is created as needed and the
    // file replaced atomically and durably, so that a crash leaves either
    // the old or the new file. Throws Cocoa 4866 for a folder whose path is
    // not UTF-8, which JSON cannot hold as a key.
    void save(const NamingPolicy& policy, const support::FileURL& folder) const;

    // The key under which a folder's policy is kept.
    static std::string folderKey(const support::FileURL& folder);
};

}  // namespace document_workflow
