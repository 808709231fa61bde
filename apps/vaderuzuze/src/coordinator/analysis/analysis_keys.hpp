#pragma once
// The two texts the daily reservation of AI analyses is kept under: the
// request key of one analysis request and the day it counts against.
#include <string>

#include "document_library/analysis_cache.hpp"
#include "document_library/library_root.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/date.hpp"

namespace vaderuzuze {

// What a cached analysis was made of and under which consent: the
// content's digest and size, and the folder's consent revision (its id, and
// the revision or "legacy-consent" for a consent older than revisions).
std::string contentRevision(const file_renaming::RenameFingerprint& fingerprint);
std::string consentRevision(const document_library::LibraryRoot& folder);
// The key of an analysis of that content under the folder's consent by
// the application's one analysis back end.
document_library::AnalysisCacheKey analysisCacheKey(const file_renaming::RenameFingerprint& fingerprint,
                                                    const document_library::LibraryRoot& folder);

// The lower-case hexadecimal SHA-256 of the key's JSON form, which is the
// same bytes for equal keys in every run: stored request markers depend on
// it, so its form never changes.
std::string analysisRequestKey(const document_library::AnalysisCacheKey& key);

// "yyyy-MM-dd" of the moment in the machine's current time zone.
std::string analysisDay(support::Date now);

}  // namespace vaderuzuze
