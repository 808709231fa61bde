#pragma once
// The document inspector's model: the documents it works on and the one
// selected. It works apart from the coordinator and is shared between the
// window that fills it and the inspector that shows it.
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document_workflow/document_scan.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze::ui {

class WorkspaceModel final : public QObject {
    Q_OBJECT

public:
    // Writes a block of bytes to a file; throws when it cannot.
    using JournalWriter = std::function<void(const std::string& bytes, const support::FileURL& url)>;

    explicit WorkspaceModel(std::optional<support::FileURL> journalURL = std::nullopt,
                            JournalWriter journalWriter = {}, QObject* parent = nullptr);

    const std::vector<document_workflow::DocumentRecord>& documents() const noexcept { return documents_; }
    void setDocuments(std::vector<document_workflow::DocumentRecord> documents);
    const std::optional<support::FileURL>& selection() const noexcept { return selection_; }
    void setSelection(std::optional<support::FileURL> selection);
    const std::string& proposedName() const noexcept { return proposedName_; }

    // To be called after the selection changed: the proposed name becomes
    // the selected document's file name (empty when none is selected).
    void selectionChanged();

signals:
    void documentsChanged();
    void selectionValueChanged();
    void proposedNameChanged();

private:
    std::optional<support::FileURL> journalURL_;
    JournalWriter journalWriter_;
    std::vector<document_workflow::DocumentRecord> documents_;
    std::optional<support::FileURL> selection_;
    std::string proposedName_;
};

}  // namespace vaderuzuze::ui
