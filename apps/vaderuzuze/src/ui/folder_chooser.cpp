#include "ui/folder_chooser.hpp"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace vaderuzuze::ui {

FolderChooser fileDialogFolderChooser() {
    return [](QWidget* parent, const FolderPanel& panel) -> std::optional<support::FileURL> {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (panel.startingFolder)
            dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(panel.startingFolder->path())));
        if (!panel.confirmLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, panel.confirmLabel);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
        return support::FileURL::fromPath(QFile::encodeName(chosen.front()).toStdString(), true);
    };
}

}  // namespace vaderuzuze::ui
