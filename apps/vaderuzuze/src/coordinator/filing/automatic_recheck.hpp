#pragma once
// What automatic filing proves on the worker right before it files: that
// the item, its profile and the document read afresh still lead to exactly
// the filing that was selected. Between the automatic turn's choice and
// this step the user may have switched the profile's automation off, edited
// it, or the file may have changed, so nothing of the choice is trusted.
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

struct AutomaticFilingRequest {
    std::string name;
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
    bool compression = false;
};

// Throws Cocoa fileReadNoPermission (257) when a condition fails; the
// store's errors and the errors of looking the file up pass as they are.
// `current` is the stored item on the file's present stamp. Blocking.
void recheckAutomaticFiling(document_library::DocumentLibraryStore& store,
                            const document_library::LibraryItem& current,
                            const AutomaticFilingRequest& request,
                            const document_workflow::TextRecognizerFactory& recognizers);

// Destination lists are equal when their standardized paths are, in order:
// a folder written with or without its trailing slash is the same folder.
bool sameDestinations(const std::vector<support::FileURL>& lhs, const std::vector<support::FileURL>& rhs);

}  // namespace vaderuzuze
