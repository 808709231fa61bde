#pragma once
// The user's filing profiles as the profile panel and the review sheet
// edit them: saving one after its validity rules, removing one, the
// re-check of the open items' proposals that both end with, and the
// unsaved draft the review sheet seeds the panel with. Each operation runs
// through OperationSequence on its host; the blocking steps run on the
// inbox worker and prove item and file unchanged before they use them.
//
// Handed in: the host (published state, reload, finish step), the store
// (the coordinator's slot, which start() may fill later) and the OCR
// engine factory every reading gets.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "support/file_url.hpp"

namespace document_library {
class DocumentLibraryStore;
}

namespace vaderuzuze {

class OperationHost;

class ProfileEditing final {
public:
    using Store = document_library::DocumentLibraryStore;
    using FilingProfile = document_library::FilingProfile;
    using LibraryItem = document_library::LibraryItem;

    ProfileEditing(OperationHost& host, const std::shared_ptr<Store>& store,
                   const document_workflow::TextRecognizerFactory& recognizers);

    QCoro::Task<bool> save(FilingProfile profile);
    QCoro::Task<> remove(FilingProfile profile);
    // Runs inside save() and remove(), between their reloads.
    QCoro::Task<> recheckProposals();
    QCoro::Task<std::optional<FilingProfile>> draft(LibraryItem item, std::vector<support::FileURL> destinations,
                                                    bool retainSource, bool compression,
                                                    std::optional<std::string> reviewedFilename);

    // Moving the document after copying it into exactly one destination
    // with compression: the move would file the compressed copy as the
    // only one, which the user cannot have meant.
    static bool compressesTheOnlyMovedCopy(const FilingProfile& profile);
    // Provider, context, a folder, a destination, a supported naming rule,
    // not the compressed single move, confirmed anchor texts for
    // automation, and every destination an existing path without a link.
    static bool valid(const FilingProfile& profile);
    // The provider part of "<the text's only invoice date> - <provider>.pdf"
    // when the name is in normal form and the part has no white space at
    // either end; compared exactly, case included.
    static std::optional<std::string> reviewedDisplayProvider(const std::optional<std::string>& name,
                                                              const std::string& text);

    // Runs on the worker once the re-check read a file's stamp and before
    // it reads the file (tests change the file there).
    void setRecheckStampRead(std::function<void(const support::FileURL&)> hook) {
        recheckStampRead_ = std::move(hook);
    }

private:
    OperationHost& host_;
    const std::shared_ptr<Store>& store_;
    const document_workflow::TextRecognizerFactory& recognizers_;
    std::function<void(const support::FileURL&)> recheckStampRead_;
};

}  // namespace vaderuzuze
