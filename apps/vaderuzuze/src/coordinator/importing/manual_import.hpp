#pragma once
// Manual import: PDFs the user dropped or chose, and the attachments the
// mail intake saved, taken in where they lie. An operation of its host; the
// reading of each file runs on the inbox worker.
//
// Handed in: the host (published state, reload, finish step), the store
// (the coordinator's slot, which start() may fill later), the folders to
// search for archive destinations and the OCR engine factory every reading
// gets.
#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

class OperationHost;

class ManualImport final {
public:
    using Store = document_library::DocumentLibraryStore;
    // Runs on the worker between hashing a file and reading its text.
    using AfterFingerprint = std::function<void(const support::FileURL&)>;

    ManualImport(OperationHost& host, const std::shared_ptr<Store>& store,
                 const std::vector<support::FileURL>& discoveryRoots,
                 const document_workflow::TextRecognizerFactory& recognizers);

    // Takes PDFs in where they lie, one after the other; stops at the first
    // failure that is not a failure to read one file's content.
    QCoro::Task<> importFiles(std::vector<support::FileURL> urls);

    // Tests change the file there.
    void setAfterFingerprint(AfterFingerprint hook) { afterFingerprint_ = std::move(hook); }

    // The sentence the import ends with after `error`.
    static std::string failureMessage(const std::exception_ptr& error);

private:
    OperationHost& host_;
    const std::shared_ptr<Store>& store_;
    const std::vector<support::FileURL>& discoveryRoots_;
    const document_workflow::TextRecognizerFactory& recognizers_;
    AfterFingerprint afterFingerprint_;
};

}  // namespace vaderuzuze
