#pragma once
// The modal panel in which the user picks PDF files to take in. Screens
// take it as a collaborator so that tests can answer it without a dialog.
#include <QStringList>

#include <functional>
#include <vector>

#include "support/file_url.hpp"

class QWidget;

namespace vaderuzuze::ui {

struct PDFPanel {
    // Files are offered by content type: a name pattern such as "*.pdf" is
    // case-sensitive here and would hide "RECHNUNG.PDF".
    QStringList mimeTypeFilters{QStringLiteral("application/pdf")};
    bool allowsSeveral = true;
};

// The chosen files in the panel's order; empty when the user cancelled.
using PDFChooser = std::function<std::vector<support::FileURL>(QWidget* parent, const PDFPanel& panel)>;

// Existing files only, through Qt's QFileDialog, starting at home.
PDFChooser fileDialogPDFChooser();

}  // namespace vaderuzuze::ui
