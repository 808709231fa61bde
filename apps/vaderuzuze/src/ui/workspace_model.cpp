/*
 * Holds the documents, the selection and the proposed name, and signals a change only when a value
 * really differs. Setting the documents or the selection does not touch the name;
 * selectionChanged() must follow for that.
 */
#include "ui/workspace_model.hpp"

#include <algorithm>
#include <utility>

namespace vaderuzuze::ui {

WorkspaceModel::WorkspaceModel(std::optional<support::FileURL> journalURL, JournalWriter journalWriter,
                               QObject* parent)
    : QObject(parent), journalURL_(std::move(journalURL)), journalWriter_(std::move(journalWriter)) {}

void WorkspaceModel::setDocuments(std::vector<document_workflow::DocumentRecord> documents) {
    if (documents == documents_) return;
    documents_ = std::move(documents);
    emit documentsChanged();
}

void WorkspaceModel::setSelection(std::optional<support::FileURL> selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    emit selectionValueChanged();
}

void WorkspaceModel::selectionChanged() {
    const auto selected = std::find_if(documents_.begin(), documents_.end(), [this](const auto& document) {
        return selection_ && document.id == *selection_;
    });
    // A selection that is not among the documents gives an empty name, just as no selection does.
    std::string name = selected == documents_.end() ? std::string() : selected->id.lastPathComponent();
    if (name == proposedName_) return;
    proposedName_ = std::move(name);
    emit proposedNameChanged();
}

}  // namespace vaderuzuze::ui
