// A profile draft from an item the user just reviewed: the item's folder,
// the destinations and options chosen in the review sheet, and the best
// provider name known for the document. It is never stored here; the
// profile panel opens with it and the user completes and saves it.
//
// The provider name: the label of the item's profile proposal, or else the
// issuer recognised in the text; replaced by a still valid cached AI
// analysis of the same content under the folder's present consent, and
// finally by the provider part of the name the user accepted in the sheet. Before it
// reads anything the draft proves that the file is still the examined one.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/analysis/analysis_keys.hpp"
#include "coordinator/items/readable_content.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/profiles/profile_editing.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_excerpt.hpp"
#include "document_workflow/invoice_issuer.hpp"
#include "document_workflow/pdf_filename.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {
namespace {

using codex_inference::InvoiceAnalysis;
using document_library::FilingProfile;
using document_library::LibraryItem;

constexpr int kOCRPages = 3;
constexpr std::int64_t kExcerptBytes = 12000;
const char* const kUnavailable = "Profilentwurf nicht verf\u00FCgbar: ";

[[noreturn]] void sourceChanged() {
    throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
}

struct ProviderChoice {
    std::string name;
    std::optional<std::string> phrase;
};

// The issuer of a cached analysis of this very content, when the folder
// still consents under the revision it was made with and the analysis
// still validates against the document's excerpt; none when it does not
// apply. A cached result that no longer decodes or validates is an error:
// the cache holds something this content cannot have produced.
std::optional<codex_inference::InvoiceFact> cachedIssuer(document_library::DocumentLibraryStore& store,
                                                  const LibraryItem& stored, const LibraryItem& item,
                                                  const std::string& text) {
    if (!stored.analysisCacheKey) return std::nullopt;
    const auto& key = *stored.analysisCacheKey;
    if (key.contentRevision != contentRevision(*item.fingerprint)) return std::nullopt;
    const auto roots = store.roots();
    const auto folder = std::find_if(roots.begin(), roots.end(), [&](const document_library::LibraryRoot& root) {
        return item.rootID && root.id == *item.rootID;
    });
    if (folder == roots.end() || !folder->cloudAnalysisConsent) return std::nullopt;
    if (key.consentRevision != consentRevision(*folder)) return std::nullopt;
    const auto entry = store.analysisCacheEntry(key);
    if (!entry) return std::nullopt;
    const codex_inference::InvoiceAnalysisRequest request{document_workflow::InvoiceExcerpt::make(text, kExcerptBytes),
                                                          {}};
    const InvoiceAnalysis analysis = codex_inference::decodeInvoiceAnalysis(entry->result).validated(request);
    if (analysis.documentType != InvoiceAnalysis::DocumentType::invoice) return std::nullopt;
    return analysis.issuer;
}

ProviderChoice chooseProvider(document_library::DocumentLibraryStore& store, const LibraryItem& item,
                              const std::optional<std::string>& reviewedFilename,
                              const document_workflow::TextRecognizerFactory& recognizers) {
    const auto shared = store.sharedItems();
    const auto& items = *shared;
    const auto stored =
        std::find_if(items.begin(), items.end(), [&](const LibraryItem& candidate) { return candidate.id == item.id; });
    if (stored == items.end() || stored->stamp != item.stamp || stored->operationID) sourceChanged();
    if (InboxInventory::current(item.sourceURL).stamp != item.stamp) sourceChanged();
    // Size, digest and identity: a file replaced by a copy of itself is
    // another file, whose reading the item never saw.
    if (!item.fingerprint || file_renaming::RenameFingerprint::capture(item.sourceURL) != *item.fingerprint)
        sourceChanged();
    document_workflow::PDFTextReader::Options options;
    options.makeRecognizer = recognizers;
    const std::string text = document_workflow::PDFTextReader::read(item.sourceURL, kOCRPages, options).text;
    if (InboxInventory::current(item.sourceURL).stamp != item.stamp) sourceChanged();

    ProviderChoice choice;
    if (stored->filingProposal && stored->filingProposal->providerLabel)
        choice.name = *stored->filingProposal->providerLabel;
    else
        choice.name = document_workflow::InvoiceIssuer::evidence(text).label.value_or("");
    if (!choice.name.empty()) choice.phrase = choice.name;
    if (const auto issuer = cachedIssuer(store, *stored, item, text)) {
        choice.name = issuer->value;
        choice.phrase = issuer->evidence;
    }
    if (const auto reviewed = ProfileEditing::reviewedDisplayProvider(reviewedFilename, text))
        choice.name = *reviewed;
    return choice;
}

}  // namespace

std::optional<std::string> ProfileEditing::reviewedDisplayProvider(const std::optional<std::string>& name,
                                                                   const std::string& text) {
    if (!name || document_workflow::PDFFilename::problem(*name)) return std::nullopt;
    const auto dates = document_workflow::InvoiceDateEvidence::dates(text);
    if (dates.size() != 1) return std::nullopt;
    const std::string prefix = dates[0] + " - ";
    const std::string suffix = ".pdf";
    if (name->size() < prefix.size() + suffix.size() || name->compare(0, prefix.size(), prefix) != 0 ||
        name->compare(name->size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string provider = name->substr(prefix.size(), name->size() - prefix.size() - suffix.size());
    if (provider.empty() || support::trimWhiteSpace(provider) != provider) return std::nullopt;
    return provider;
}

QCoro::Task<std::optional<FilingProfile>> ProfileEditing::draft(LibraryItem item,
                                                                std::vector<support::FileURL> destinations,
                                                                bool retainSource, bool compression,
                                                                std::optional<std::string> reviewedFilename) {
    const PublishedState& state = host_.publishedState();
    if (state.busy() || !store_ || !item.rootID || destinations.empty()) co_return std::nullopt;
    if (!readable_content::canRead(state.roots(), item.sourceURL, item.rootID)) co_return std::nullopt;
    OperationSequence operation(host_);
    if (!operation) co_return std::nullopt;

    std::exception_ptr failure;
    try {
        auto read = [store = store_, item, reviewedFilename, recognizers = recognizers_] {
            return chooseProvider(*store, item, reviewedFilename, recognizers);
        };
        const ProviderChoice provider = co_await onInboxWorker(read);

        FilingProfile draft;
        draft.id = support::UUID::random();
        draft.providerLabel = provider.name;
        draft.contextLabel = "Privat";
        draft.providerMatch = provider.phrase;
        draft.recipientAnchorMode = document_library::FilingRecipientAnchorMode::labelledBlock;
        draft.contextRootIDs = {*item.rootID};
        draft.namingOptions = {document_library::FilingNamingOption::invoiceDate};
        for (const auto& destination : destinations)
            draft.approvedDestinations.emplace_back(support::UUID::random(), std::nullopt, destination.standardized());
        draft.sourceRetentionMode = retainSource ? document_library::FilingSourceRetentionMode::retainSource
                                                 : document_library::FilingSourceRetentionMode::moveAfterCopies;
        draft.compressionOptIn = compression;
        draft.automationEnabled = false;
        co_return draft;
    } catch (...) {
        failure = std::current_exception();
    }
    operation.closeWith(kUnavailable + localizedDescription(failure));
    co_return std::nullopt;
}

}  // namespace vaderuzuze
