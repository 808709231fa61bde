/*
 * Opens a DocumentInspector as a sheet over a plain window and finds its parts by object name.
 * present() builds the sheet on a model, shows it and drains the posted events; the accessors then
 * look into the sheet presented last, so it has to come first.
 */
#pragma once
// The inspector sheet over a window of the test, on the model of the
// workspace fixture: real files, the scripted engine, the scripted folder
// panel and the desktop recorder.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>

#include "ui/widgets/disclosure_section.hpp"
#include "ui/inspector/document_inspector.hpp"
#include "ui/inspector/pdf_preview.hpp"
#include "ui/widgets/sheet_presentation.hpp"
#include "workspace_model_fixture.hpp"

namespace vaderuzuze::testing {

class DocumentInspectorTest : public WorkspaceModelTest {
protected:
    DocumentInspectorTest() {
        window.resize(1280, 800);
        window.show();
    }
    ~DocumentInspectorTest() override {
        // A sheet that was closed and destroyed has already cleared the QPointer. One still open
        // goes here, before the window and the base fixture's members.
        if (sheet) delete sheet.data();
    }

    ui::DocumentInspector& present(std::shared_ptr<ui::WorkspaceModel> shown) {
        // Only the pointer is replaced: a test that presents twice deletes the earlier sheet
        // itself.
        sheet = new ui::DocumentInspector(std::move(shown));
        ui::presentSheet(&window, sheet);
        drainPostedEvents();
        return *sheet;
    }
    ui::DocumentInspector& present() { return present(model); }

    template <typename Widget = QWidget>
    Widget* part(const char* name) const {
        return sheet ? sheet->findChild<Widget*>(QString::fromLatin1(name)) : nullptr;
    }
    QPushButton* button(const char* name) const { return part<QPushButton>(name); }
    QLabel* label(const char* name) const { return part<QLabel>(name); }
    QLineEdit* field() const { return part<QLineEdit>("copyName"); }
    ui::DisclosureSection* group() const { return part<ui::DisclosureSection>("copyGroup"); }
    // Needs a living sheet, since group() is null without one.
    QToolButton* groupHeader() const { return group()->header(); }
    ui::PDFPreview* preview() const { return part<ui::PDFPreview>("preview"); }
    bool previewSettled() const {
        return runEventsUntil([this] { return preview() && !preview()->working(); }, std::chrono::seconds(20));
    }

    QWidget window;
    QPointer<ui::DocumentInspector> sheet;
};

}  // namespace vaderuzuze::testing
