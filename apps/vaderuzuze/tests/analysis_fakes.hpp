#pragma once
// The AI analysis back end played by the tests, and an invoice it may be
// asked about: a real PDF with text in a consenting folder, stored as an
// item in review that is new since watching began.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis_provider.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze::testing {

// Answers with facts quoted from the invoice, or waits for a stop and ends
// as the agent's adapter does when stopped.
class FakeAnalysisProvider final : public codex_inference::InvoiceAnalysisProvider {
public:
    codex_inference::InvoiceAnalysis analyze(const codex_inference::InvoiceAnalysisRequest& request,
                                             std::stop_token stop) override {
        using codex_inference::InferenceError;
        {
            const std::lock_guard<std::mutex> held(lock);
            texts.push_back(request.text);
        }
        ++calls;
        if (duringCall) duringCall();
        if (fails) throw InferenceError(InferenceError::Kind::transportLost);
        if (waitForStop) {
            waiting = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            throw InferenceError(InferenceError::Kind::interrupted);
        }
        codex_inference::InvoiceAnalysis analysis;
        analysis.documentType = codex_inference::InvoiceAnalysis::DocumentType::invoice;
        analysis.issuer = {"GitHub", "GitHub, Inc."};
        analysis.invoiceDate = {"2024-03-05", "Rechnungsdatum: 05.03.2024"};
        analysis.confidence = 0.9;
        return analysis;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> waitForStop{false};
    std::atomic<bool> fails{false};
    std::function<void()> duringCall;
    std::atomic<bool> waiting{false};
    std::mutex lock;
    std::vector<std::string> texts;
};

// Writes the invoice `name` at `path` inside `root` and stores it.
inline document_library::LibraryItem storeAnalysableInvoice(document_library::DocumentLibraryStore& store,
                                                            const document_library::LibraryRoot& root,
                                                            const std::string& path, const std::string& name,
                                                            double firstSeen) {
    support::testing::writeFile(path, document_workflow::testing::PDFWriter()
                                          .textLines({"GitHub, Inc.", "Kundennummer " + name,
                                                      "Rechnungsdatum: 05.03.2024", "GitHub Team, monatlich"})
                                          .data());
    const support::FileURL url = support::FileURL::fromPath(path);
    document_library::LibraryItem item(support::UUID::random(), root.id, url, InboxInventory::current(url).stamp,
                                       file_renaming::RenameFingerprint::capture(url), name, std::nullopt,
                                       "gelesen", document_library::LibraryItemState::review);
    item.presentAtObservationStart = false;
    item.firstSeenAt = support::Date{firstSeen};
    store.saveItem(item);
    return item;
}

}  // namespace vaderuzuze::testing
