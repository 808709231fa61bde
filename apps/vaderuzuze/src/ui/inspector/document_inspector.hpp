#pragma once
// The sheet "Dokument prüfen": one PDF of the inbox previewed beside what
// can be done with it: show it in the file manager, and make, check and
// save a compressed copy under a name of the user's choice. The original
// is never changed from here.
//
// The sheet holds no state of its own: it shows the model and is rebuilt
// whenever a property it reads changes. All work is the model's; the sheet
// only shares the model, so closing it (with "Fertig" or Escape) stops
// nothing that runs.
#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace vaderuzuze::ui {

class DisclosureSection;
class PDFPreview;
class WorkspaceModel;

class DocumentInspector final : public QDialog {
    Q_OBJECT

public:
    explicit DocumentInspector(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);
    const std::shared_ptr<WorkspaceModel>& model() const noexcept { return model_; }

    // The sheet's fixed geometry in points.
    static constexpr int kPadding = 28;
    static constexpr int kColumnsSpacing = 28;
    static constexpr QSize kControlsFrame{420, 440};

private:
    void render();
    QWidget* buildControls();
    void useTitle();

    std::shared_ptr<WorkspaceModel> model_;
    QHBoxLayout* columns_ = nullptr;
    PDFPreview* preview_ = nullptr;
    QScrollArea* controls_ = nullptr;
    QLabel* fileName_ = nullptr;
    DisclosureSection* copyGroup_ = nullptr;
    QLineEdit* copyName_ = nullptr;
    QPushButton* useTitle_ = nullptr;
    QPushButton* prepare_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* duplicates_ = nullptr;
    QLabel* duplicatesText_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace vaderuzuze::ui
