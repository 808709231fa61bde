#pragma once
// Saving and removing watched folders. Both are operations of their host
// whose end is a full scan: they hand the guard over to it, and the scan's
// own finish step ends them.
//
// Handed in: the host (published state, reload, finish step), the store
// (the coordinator's slot, which start() may fill later), the observer's
// re-aiming at the enabled inbox folders (nothing while not watching), and
// the full scan, archives included, which after a refused edit leaves the
// refusal standing in the status line: neither its counts nor its own
// failure take the place of the answer to what the user did.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

#include "document_library/library_root.hpp"
#include "support/uuid.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

class OperationHost;

class WatchedFolderEditing final {
public:
    using Store = document_library::DocumentLibraryStore;
    using LibraryRoot = document_library::LibraryRoot;
    using ReaimObserver = std::function<void()>;
    using ScanEverything = std::function<QCoro::Task<>(bool keepAnswer)>;

    WatchedFolderEditing(OperationHost& host, const std::shared_ptr<Store>& store, ReaimObserver reaimObserver,
                         ScanEverything scanEverything);

    // Stores one watched folder's settings (a new consent revision when the
    // folder is new or its consent changed), re-aims the observer and scans
    // everything. Dropped without a word while an operation runs.
    QCoro::Task<> saveRoot(LibraryRoot root);
    // Stops watching the folder: its open items become ignored, the folder
    // record goes, watching restarts on the others.
    QCoro::Task<> removeRoot(LibraryRoot root);

    // Blocking: the open items of the folder (not those of a folder nested
    // in it, nor completed ones, ones with an operation or ones the user
    // ignored) become ignored as no longer observed, then the folder record
    // goes. Items rewritten before a failure stay rewritten.
    static void removeWatchedFolder(Store& store, const std::vector<LibraryRoot>& roots,
                                    const support::UUID& folderID);

private:
    OperationHost& host_;
    const std::shared_ptr<Store>& store_;
    ReaimObserver reaimObserver_;
    ScanEverything scanEverything_;
};

}  // namespace vaderuzuze
