#pragma once
// The document inspector sheet over its model. The inspector itself is not
// built yet, so the sheet is empty.
#include <QDialog>

#include <memory>

namespace vaderuzuze::ui {

class WorkspaceModel;

class DocumentInspector final : public QDialog {
    Q_OBJECT

public:
    explicit DocumentInspector(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);
    const std::shared_ptr<WorkspaceModel>& model() const noexcept { return model_; }

private:
    std::shared_ptr<WorkspaceModel> model_;
};

}  // namespace vaderuzuze::ui
