#pragma once
// The actions a user takes on one inbox item: saving a row's change
// (persist), undoing the rename that completed it, and reading a waiting
// item again (retry). Each is an operation of its host and runs through
// OperationSequence; the blocking steps run on the inbox worker.
//
// Handed in: the host (published state, reload, finish step), the store
// (the coordinator's slot, which start() may fill later), the OCR engine
// factory every reading gets, the filing workflow's undo, and the wait for
// an unchanged file.
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "coordinator/operations/task_handle.hpp"
#include "document_library/library_item.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

class OperationHost;

class ItemActions final {
public:
    using Store = document_library::DocumentLibraryStore;
    using LibraryItem = document_library::LibraryItem;
    // The filing workflow's undo of a stored filing operation; it takes the
    // operation guard itself.
    using FilingUndo = std::function<QCoro::Task<>(support::UUID)>;
    // Waits the given time on a clock that does not jump.
    using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // How long a retried file must stay unchanged before it is read.
    static constexpr std::chrono::milliseconds kUnchangedWait{2000};

    ItemActions(OperationHost& host, const std::shared_ptr<Store>& store,
                const document_workflow::TextRecognizerFactory& recognizers, FilingUndo undoFiling,
                Wait wait = monotonicWait);

    // Saves an item the user changed in a row, unless the stored one changed
    // meanwhile; true when saved.
    QCoro::Task<bool> persist(LibraryItem item);
    // Undoes the filing or rename operation that completed the item.
    QCoro::Task<> undo(LibraryItem item);
    // Reads a waiting item that may be retried again once its file has
    // stayed unchanged for kUnchangedWait, without OCR. Never throws; the
    // outcome ends in the status line.
    QCoro::Task<> retry(LibraryItem item, CancellationFlag cancellation);
    // Reads the item's document again with OCR of at most three thin pages
    // and replaces its record with the proposal made from that reading. No
    // cancellation and no pause of watching stops it once it runs. Never
    // throws; refusals are silent, every other end is in the status line.
    QCoro::Task<> recognizeText(LibraryItem item);
    // Runs on the worker once local recognition built the new record and
    // before it reads the file (tests remove the file there).
    void setRecognitionRecordBuilt(std::function<void(const support::FileURL&)> hook) {
        recognitionRecordBuilt_ = std::move(hook);
    }

    // Saves the edited item unless the stored one is gone, carries another
    // stamp or was completed; RenameFailure sourceChanged then. Blocking.
    static void saveUnlessChanged(Store& store, const LibraryItem& edited);
    // A precise single-shot timer on the event loop.
    static QCoro::Task<> monotonicWait(std::chrono::milliseconds duration);

private:
    OperationHost& host_;
    const std::shared_ptr<Store>& store_;
    const document_workflow::TextRecognizerFactory& recognizers_;
    FilingUndo undoFiling_;
    Wait wait_;
    std::function<void(const support::FileURL&)> recognitionRecordBuilt_;
};

}  // namespace vaderuzuze
