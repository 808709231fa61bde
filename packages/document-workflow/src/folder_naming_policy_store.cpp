#include "document_workflow/folder_naming_policy_store.hpp"

#include "document_workflow/naming_policy_coding.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace document_workflow {

namespace {

// The stored mapping, in the file's own order; empty when there is no file.
support::Json storedMapping(const std::string& path) {
    if (!support::existsFollowingLinks(path)) return support::Json::object();
    support::Json mapping = support::decodeJson(support::readWholeFile(path));
    support::requireObject(mapping, "naming rules");
    // Every entry is decoded, not only the one asked for: a file with one
    // damaged policy is damaged as a whole and must not be rewritten.
    for (const auto& entry : mapping.items()) decodeNamingPolicy(entry.value());
    return mapping;
}

}  // namespace

std::string FolderNamingPolicyStore::folderKey(const support::FileURL& folder) {
    return support::resolvingSymlinks(folder.path());
}

NamingPolicy FolderNamingPolicyStore::load(const support::FileURL& folder) const {
    const support::Json mapping = storedMapping(url.path());
    const auto entry = mapping.find(folderKey(folder));
    if (entry == mapping.end()) return NamingPolicy::defaultPolicy();
    return decodeNamingPolicy(*entry);
}

void FolderNamingPolicyStore::save(const NamingPolicy& policy, const support::FileURL& folder) const {
    const std::string path = url.path();
    support::Json mapping = storedMapping(path);
    const std::string key = folderKey(folder);
    // The JSON writer would replace such bytes, storing the policy under a
    // key that no later load computes.
    if (!support::isValidUTF8(key)) throw support::cocoaError(support::CocoaCode::coderInvalidValue);
    mapping[key] = encodeNamingPolicy(policy);
    support::createDirectories(support::deletingLastPathComponent(path));
    support::writeFileAtomically(path, support::encodeJson(mapping));
}

}  // namespace document_workflow
