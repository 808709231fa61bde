#pragma once
// The coordinator operations that the item screens start on one item, each
// in a later turn of the main loop through startLater (root_operations.hpp),
// as a task nobody keeps. The Boolean outcomes are not used: the
// coordinator publishes what happened.
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/file_url.hpp"
#include "ui/actions/root_operations.hpp"

namespace vaderuzuze::ui {

struct FilingRequest {
    document_library::LibraryItem item;
    std::string name;
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
    bool compression = false;
};

// A manual filing of the item.
void startFile(InboxCoordinator& model, FilingRequest request);
// Stores the request as the item's proposal; files nothing.
void startSaveFilingProposal(InboxCoordinator& model, FilingRequest request);
// Saves the edited copy of an item.
void startPersist(InboxCoordinator& model, document_library::LibraryItem item);
// An AI analysis of the item at the user's request.
void startRequestAnalysis(InboxCoordinator& model, document_library::LibraryItem item);
// Reads the item's document again with local OCR and proposes anew.
void startRecognizeText(InboxCoordinator& model, document_library::LibraryItem item);

}  // namespace vaderuzuze::ui
