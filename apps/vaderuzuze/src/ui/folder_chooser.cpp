/*
 * Returns a chooser that runs a blocking Qt folder dialog, set up from the panel's starting
 * folder, confirm label and permission to create folders. It yields the chosen folder, or no value
 * when the user cancels or the selection is empty.
 */
#include "ui/folder_chooser.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace vaderuzuze::ui {

FolderChooser fileDialogFolderChooser() {
    return [](QWidget* parent, const FolderPanel& panel) -> std::optional<support::FileURL> {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // Qt creates no folders in a read-only dialog, so the flag is the permission inverted.
        dialog.setOption(QFileDialog::ReadOnly, !panel.allowsCreatingFolders);
        // Without a suggestion the panel starts at home, not in whatever
        // folder the process happened to be started from.
        dialog.setDirectory(panel.startingFolder
                                ? QFile::decodeName(QByteArray::fromStdString(panel.startingFolder->path()))
                                : QDir::homePath());
        if (!panel.confirmLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, panel.confirmLabel);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
        // Reverses the decoding above: the path goes back to the file system's byte encoding.
        return support::FileURL::fromPath(QFile::encodeName(chosen.front()).toStdString(), true);
    };
}

}  // namespace vaderuzuze::ui
