/*
 * Does the store and file work before and after a model call. The key made by prepare() later
 * serves the reservation and the cache entry, and its excerpt serves the profile matching. The
 * guards report a changed item, file or consent as the same failure, so a caller handles one kind.
 * Nothing is remembered here between the steps: what they share travels in Prepared or lies in the
 * store.
 */
#include "coordinator/analysis/analysis_steps.hpp"

#include <algorithm>
#include <utility>

#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/analysis/analysis_keys.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow/invoice_excerpt.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"

namespace vaderuzuze::analysis_steps {
namespace {

using document_library::LibraryItem;
using document_library::LibraryRoot;

// Both limits must equal those in analysis_results.cpp: restoreAnalysis() rebuilds the excerpt and
// validates the stored result against it, so other limits would check the result against a
// different text.
constexpr int kOCRPages = 3;
constexpr std::int64_t kExcerptBytes = 12000;

[[noreturn]] void sourceChanged() {
    throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
}

// The stored version of the item, proven to be the one examined.
LibraryItem storedUnchanged(Store& store, const LibraryItem& item) {
    // Holds the list for as long as the iterator points into it; the caller gets a copy of the
    // item.
    const auto shared = store.sharedItems();
    const auto& items = *shared;
    const auto stored =
        std::find_if(items.begin(), items.end(), [&](const LibraryItem& candidate) { return candidate.id == item.id; });
    // An item that is gone, or that carries an operation, counts as changed too.
    if (stored == items.end() || stored->stamp != item.stamp || stored->operationID) sourceChanged();
    return *stored;
}

void requireStamp(const LibraryItem& item) {
    if (InboxInventory::current(item.sourceURL).stamp != item.stamp) sourceChanged();
}

// Consent withdrawn and given again under a new revision fails as well: an analysis begun under
// "r1" stops when the store now says "r2". Two absent revisions compare equal.
void requireConsent(Store& store, const LibraryRoot& folder) {
    const auto roots = store.roots();
    const auto stored =
        std::find_if(roots.begin(), roots.end(), [&](const LibraryRoot& root) { return root.id == folder.id; });
    if (stored == roots.end() || !stored->cloudAnalysisConsent ||
        stored->cloudConsentRevision != folder.cloudConsentRevision)
        sourceChanged();
}

}  // namespace

Prepared prepare(Store& store, const LibraryItem& item, const LibraryRoot& folder,
                 const document_workflow::TextRecognizerFactory& recognizers) {
    storedUnchanged(store, item);
    if (!item.fingerprint) sourceChanged();
    // Stamp, fingerprint, reading, stamp again: the first check ends early for a file already
    // changed, the last catches one changed during the reading.
    requireStamp(item);
    if (file_renaming::RenameFingerprint::capture(item.sourceURL) != *item.fingerprint) sourceChanged();
    document_workflow::PDFTextReader::Options options;
    options.makeRecognizer = recognizers;
    const auto content = document_workflow::PDFTextReader::read(item.sourceURL, kOCRPages, options);
    requireStamp(item);

    Prepared prepared;
    prepared.key = analysisCacheKey(*item.fingerprint, folder);
    prepared.cached = store.analysisCacheEntry(prepared.key);
    // Made even when the cache has an answer, because the workflow validates the cached result
    // against this text.
    prepared.request.text = document_workflow::InvoiceExcerpt::make(content.text, kExcerptBytes);
    return prepared;
}

bool reserve(Store& store, const LibraryRoot& folder, const LibraryItem& item, const std::string& day,
             const std::string& requestKey, bool automatic) {
    // Both proofs come before the reservation: a failed one must not use up one of the day's
    // calls.
    requireConsent(store, folder);
    requireStamp(item);
    return store.reserveAnalysisAttempt(day, kDailyAttempts, requestKey, !automatic);
}

void storeResult(Store& store, const LibraryItem& item, const LibraryRoot& folder, const Prepared& prepared,
                 const codex_inference::InvoiceAnalysis& analysis,
                 const std::vector<document_library::FilingProfile>& profiles,
                 const std::vector<support::FileURL>& discoveryRoots,
                 const std::function<void()>& afterCacheEntry) {
    // All three proofs stand before the first write, so a failed one leaves the store as it was.
    LibraryItem stored = storedUnchanged(store, item);
    requireStamp(item);
    requireConsent(store, folder);

    // Saved before the item: if the second write fails, the answer can still be found under its
    // key and need not be asked for again. A reused result passes here too and is saved with a new
    // id and date.
    store.saveAnalysisCacheEntry(document_library::AnalysisCacheEntry{
        support::UUID::random(), prepared.key, codex_inference::encodeInvoiceAnalysis(analysis), support::Date::now()});
    if (afterCacheEntry) afterCacheEntry();
    stored.analysisCacheKey = prepared.key;
    // Must run before the archive step: it clears an earlier proposal and destination, and
    // attachArchiveDestination() skips an item that has either.
    InboxCoordinator::applyAnalysis(analysis, stored, prepared.request.text, profiles);
    // The archive destination is found against the library as it is now.
    const auto items = store.sharedItems();
    const auto roots = store.roots();
    InboxCoordinator::attachArchiveDestination(stored, *items, roots, discoveryRoots);
    store.saveItem(stored);
}

}  // namespace vaderuzuze::analysis_steps
