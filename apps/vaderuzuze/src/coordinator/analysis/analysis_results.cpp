// A validated AI result meets the inbox items here: it becomes an item's
// proposal, it is carried over to a rebuilt version of the same item when
// file, consent and cache entry still fit, and it decides which items the
// automatic analysis may consider. Nothing here calls the agent.
#include <algorithm>
#include <string>

#include "codex_inference/invoice_analysis.hpp"
#include "coordinator/analysis/analysis_keys.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow/document_scan.hpp"
#include "document_workflow/invoice_excerpt.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"

namespace vaderuzuze {
namespace {

using codex_inference::InvoiceAnalysis;
using document_library::LibraryItemState;

const char* const kDot = " \u00B7 ";
constexpr int kOCRPages = 3;
constexpr std::int64_t kExcerptBytes = 12000;

}  // namespace

void InboxCoordinator::applyAnalysis(const codex_inference::InvoiceAnalysis& analysis, LibraryItem& item,
                                     const std::string& text, const std::vector<FilingProfile>& profiles) {
    item.state = LibraryItemState::review;
    item.filingProposal.reset();
    item.destinationDirectory.reset();
    if (analysis.documentType == InvoiceAnalysis::DocumentType::invoice && !analysis.issuer.value.empty() &&
        !analysis.invoiceDate.value.empty()) {
        item.proposedName = document_workflow::DocumentScan::filename(analysis.invoiceDate.value + " - " +
                                                                      analysis.issuer.value);
        item.reason = "KI-Vorschlag" + std::string(kDot) + analysis.issuer.evidence + kDot +
                      analysis.invoiceDate.evidence + kDot + "vor Ablage pr\u00FCfen";
        // An AI reading is never complete: a profile may attach its
        // proposal, but the item stays in review.
        attachProfile(item, text, false, profiles, analysis.issuer.value);
        return;
    }
    item.proposedName = item.sourceURL.lastPathComponent();
    item.reason = analysis.documentType == InvoiceAnalysis::DocumentType::creditNote
                      ? "KI: Gutschrift/Korrektur \u00B7 manuell pr\u00FCfen"
                      : "KI: Keine vollst\u00E4ndigen Rechnungsangaben \u00B7 manuell pr\u00FCfen";
}

void InboxCoordinator::restoreAnalysis(const LibraryItem& previous, LibraryItem& item, Store& store,
                                       const std::vector<FilingProfile>& profiles,
                                       const document_workflow::TextRecognizerFactory& recognizers) {
    // A result that no longer fits is dropped without a word.
    if (!previous.analysisCacheKey || previous.stamp != item.stamp || !item.fingerprint) return;
    const document_library::AnalysisCacheKey& key = *previous.analysisCacheKey;
    if (key.contentRevision != contentRevision(*item.fingerprint)) return;
    const auto roots = store.roots();
    const auto folder = std::find_if(roots.begin(), roots.end(),
                                     [&](const LibraryRoot& root) { return item.rootID && root.id == *item.rootID; });
    if (folder == roots.end() || !folder->cloudAnalysisConsent) return;
    if (key.consentRevision != consentRevision(*folder)) return;
    const auto entry = store.analysisCacheEntry(key);
    if (!entry) return;

    // From here on a mismatch is an error: the file or the result changed
    // under a key that still fits.
    document_workflow::PDFTextReader::Options options;
    options.makeRecognizer = recognizers;
    const auto content = document_workflow::PDFTextReader::read(item.sourceURL, kOCRPages, options);
    if (InboxInventory::current(item.sourceURL).stamp != item.stamp ||
        file_renaming::RenameFingerprint::capture(item.sourceURL) != *item.fingerprint)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    const std::string excerpt = document_workflow::InvoiceExcerpt::make(content.text, kExcerptBytes);
    const InvoiceAnalysis analysis =
        codex_inference::decodeInvoiceAnalysis(entry->result).validated(codex_inference::InvoiceAnalysisRequest{excerpt, {}});

    LibraryItem restored = item;
    restored.analysisCacheKey = key;
    // A profile that may file by itself keeps its proposal.
    const bool keepsAutomaticProposal = analysis.documentType == InvoiceAnalysis::DocumentType::invoice &&
                                        restored.filingProposal && restored.filingProposal->automationEligible;
    if (!keepsAutomaticProposal) applyAnalysis(analysis, restored, excerpt, profiles);
    item = std::move(restored);
}

std::vector<const InboxCoordinator::LibraryItem*> InboxCoordinator::automaticAnalysisCandidates(
    const LibraryItemList& items) {
    std::vector<const LibraryItem*> candidates;
    for (const auto& item : items) {
        if (item.presentAtObservationStart != false) continue;
        if (item.automaticFilingSuppressedStamp == item.stamp) continue;
        if (item.analysisCacheKey) continue;
        candidates.push_back(&item);
    }
    // Newest first; an item never seen counts as seen at the earliest date.
    std::stable_sort(candidates.begin(), candidates.end(), [](const LibraryItem* a, const LibraryItem* b) {
        const double first = a->firstSeenAt ? a->firstSeenAt->secondsSinceReferenceDate : -1e300;
        const double second = b->firstSeenAt ? b->firstSeenAt->secondsSinceReferenceDate : -1e300;
        return first > second;
    });
    return candidates;
}

}  // namespace vaderuzuze
