/*
 * Derives the texts that identify an analysis by content and consent. The two revision texts go
 * into analysisCacheKey(), and analysisRequestKey() hashes the JSON of that key, so a changed file
 * or a renewed consent changes both the cache lookup and the request key.
 */
#include "coordinator/analysis/analysis_keys.hpp"

#include <string>

#include "support/date_format.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace vaderuzuze {

std::string contentRevision(const file_renaming::RenameFingerprint& fingerprint) {
    // A digest "ab12" of 2048 bytes gives "ab12:2048".
    return fingerprint.digest + ":" + std::to_string(fingerprint.byteCount);
}

std::string consentRevision(const document_library::LibraryRoot& folder) {
    return folder.id.text() + ":" + folder.cloudConsentRevision.value_or("legacy-consent");
}

document_library::AnalysisCacheKey analysisCacheKey(const file_renaming::RenameFingerprint& fingerprint,
                                                    const document_library::LibraryRoot& folder) {
    document_library::AnalysisCacheKey key;
    key.contentRevision = contentRevision(fingerprint);
    // These fixed texts are part of the key's identity: after a change to one of them, results and
    // request markers stored under the old text no longer match.
    key.provider = "codex-app-server";
    key.model = "gpt-5.6-luna";
    key.promptRevision = "invoice-facts-v1";
    key.contextRevision = "document-facts-only";
    key.consentRevision = consentRevision(folder);
    return key;
}

std::string analysisRequestKey(const document_library::AnalysisCacheKey& key) {
    return support::sha256Hex(support::encodeJson(key.toJson()));
}

std::string analysisDay(support::Date now) { return support::dayInHostTimeZone(now.secondsSinceReferenceDate); }

}  // namespace vaderuzuze
