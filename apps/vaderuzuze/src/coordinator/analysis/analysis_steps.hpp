#pragma once
// The three blocking steps of one AI analysis, run on the inbox worker:
// preparing the request (with the cache's answer), reserving one of the
// day's model calls, and storing a validated result with the item. Each
// proves again, against the store and the file, that item, file and
// consent are still the ones the analysis began with: the main thread's
// copies may be stale. A failed proof throws RenameFailure sourceChanged;
// errors of the store, the file and the reading are passed on.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codex_inference/invoice_analysis.hpp"
#include "document_library/analysis_cache.hpp"
#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze::analysis_steps {

using Store = document_library::DocumentLibraryStore;

// The model calls a day allows.
constexpr std::int64_t kDailyAttempts = 3;

struct Prepared {
    codex_inference::InvoiceAnalysisRequest request;  // the excerpt, no target identifiers
    document_library::AnalysisCacheKey key;
    std::optional<document_library::AnalysisCacheEntry> cached;
};

// The stored item unchanged and without operation, the file at its stamp
// with its fingerprint, its text (at most three pages recognised) still of
// that stamp; the request from its excerpt and the cache's entry.
Prepared prepare(Store& store, const document_library::LibraryItem& item, const document_library::LibraryRoot& folder,
                 const document_workflow::TextRecognizerFactory& recognizers = {});

// The folder still consenting under the same revision and the file at its
// stamp; then whether one of the day's calls is reserved (an automatic
// request never repeats a request key reserved before, on any day). A
// reservation is never given back.
bool reserve(Store& store, const document_library::LibraryRoot& folder, const document_library::LibraryItem& item,
             const std::string& day, const std::string& requestKey, bool automatic);

// The stored item unchanged, the file at its stamp and the folder still
// consenting; then the cache entry for the key, and the stored item with
// the key, the result applied to it and an archive destination, saved.
// `afterCacheEntry` runs between the two writes.
void storeResult(Store& store, const document_library::LibraryItem& item,
                 const document_library::LibraryRoot& folder, const Prepared& prepared,
                 const codex_inference::InvoiceAnalysis& analysis,
                 const std::vector<document_library::FilingProfile>& profiles,
                 const std::vector<support::FileURL>& discoveryRoots,
                 const std::function<void()>& afterCacheEntry = {});

}  // namespace vaderuzuze::analysis_steps
