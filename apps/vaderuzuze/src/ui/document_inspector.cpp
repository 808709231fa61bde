/*
 * Shares ownership of the workspace model, so the model lives at least as long as the dialog.
 */
#include "ui/document_inspector.hpp"

#include <utility>

#include "ui/workspace_model.hpp"

namespace vaderuzuze::ui {

DocumentInspector::DocumentInspector(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("documentInspector"));
}

}  // namespace vaderuzuze::ui
