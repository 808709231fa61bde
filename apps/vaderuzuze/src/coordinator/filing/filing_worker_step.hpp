#pragma once
// The blocking part of filing one item: prove the item and the file
// unchanged, test the destinations, make a compressed working copy where
// one is wanted, record the intent in the item, run the filing engine and
// record the outcome. It reads and writes only the store, the file system
// and the engines it is handed, never the coordinator.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/pdf_compression_processor_factory.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_journal.hpp"
#include "document_library/library_item.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

class InFlightFilings;

// The two points of a filing at which tests and crash runs step in, on the
// worker thread: the intent is saved and the engine has not begun, and the
// engine has returned and its outcome is not saved yet.
enum class FilingStepPoint { intentSaved, engineReturned };
using FilingStepHook = std::function<void(FilingStepPoint)>;
using FilingCrashInjector = std::function<void(const document_filing::FilingCrashPoint&)>;
// The engine's journal over the store; tests wrap it to fail a write.
using FilingJournalFactory =
    std::function<std::shared_ptr<document_filing::FilingJournal>(document_library::DocumentLibraryStore&)>;

struct FilingRequest {
    document_library::LibraryItem item;
    std::string name;
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
    bool compression = false;
    bool automatic = false;
};

struct FilingWorkerContext {
    std::shared_ptr<document_library::DocumentLibraryStore> store;
    std::string compressionNamespace;
    PDFCompressionProcessorFactory compressionProcessors;
    document_workflow::TextRecognizerFactory recognizers;
    std::shared_ptr<InFlightFilings> inFlight;
    std::shared_ptr<const FilingStepHook> stepHook;
    FilingCrashInjector crashInjector;
    // Empty: the library's own filing journal.
    FilingJournalFactory journal{};
};

struct FilingOutcome {
    bool completed = false;
    // The answer: the filed paths, or the sentence of the state the journal
    // holds, or what stopped the filing where the journal lost the engine's
    // last record and still holds it as under way.
    std::string message;
};

// Throws what stopped the filing before the engine ran; an engine outcome
// other than completed is no error, and neither is a failure to save the
// outcome in the item (the reload's recovery repairs it from the journal).
// The outcome is the operation's state as the journal holds it after the
// engine returned.
// Before the engine runs, a document gone from its place fails with
// RenameFailure sourceMissing, one above the size limit with
// DocumentReadingError tooLarge, before hashing.
FilingOutcome fileOnWorker(const FilingWorkerContext& context, const FilingRequest& request);

}  // namespace vaderuzuze
