/*
 * Runs a modal file dialog set up from the given panel and converts each picked path to a file
 * URL.
 */
#include "ui/widgets/pdf_chooser.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace vaderuzuze::ui {

PDFChooser fileDialogPDFChooser() {
    return [](QWidget* parent, const PDFPanel& panel) {
        std::vector<support::FileURL> chosen;
        QFileDialog dialog(parent);
        dialog.setFileMode(panel.allowsSeveral ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setMimeTypeFilters(panel.mimeTypeFilters);
        dialog.setDirectory(QDir::homePath());
        // Still empty here, which is how callers see a cancelled dialog.
        if (dialog.exec() != QDialog::Accepted) return chosen;
        // Paths go back to the file system's own bytes before they become URLs.
        for (const QString& path : dialog.selectedFiles())
            if (!path.isEmpty()) chosen.push_back(support::FileURL::fromPath(QFile::encodeName(path).toStdString()));
        return chosen;
    };
}

}  // namespace vaderuzuze::ui
