#include "ui/widgets/folder_chooser.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QStringList>

namespace vaderuzuze::ui {
namespace {

// The panel may make a folder (and name it as it is made), but never rename
// or delete one that exists: Qt's panel offers all three once it is not
// read-only, so the other two are taken out of its menus, keys and views.
void onlyCreatingFolders(QFileDialog& dialog) {
    for (const char* name : {"qt_rename_action", "qt_delete_action"})
        if (auto* action = dialog.findChild<QAction*>(QString::fromLatin1(name))) action->setVisible(false);
    for (auto* shortcut : dialog.findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence(QKeySequence::Delete)) shortcut->setEnabled(false);
    // The folder made anew is still named: the panel opens its editor by
    // itself, whatever the views' triggers are.
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

}  // namespace

FolderChooser fileDialogFolderChooser() {
    return [](QWidget* parent, const FolderPanel& panel) -> std::optional<support::FileURL> {
        // On the heap and watched: should its owner go while the panel runs
        // its own loop, the panel goes with it and nothing was chosen.
        QPointer<QFileDialog> dialog = new QFileDialog(parent);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setOption(QFileDialog::ReadOnly, !panel.allowsCreatingFolders);
        if (panel.allowsCreatingFolders) onlyCreatingFolders(*dialog);
        // Without a suggestion the panel starts at home, not in whatever
        // folder the process happened to be started from.
        dialog->setDirectory(panel.startingFolder
                                 ? QFile::decodeName(QByteArray::fromStdString(panel.startingFolder->path()))
                                 : QDir::homePath());
        if (!panel.confirmLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, panel.confirmLabel);
        const int result = dialog->exec();
        if (!dialog) return std::nullopt;
        const QStringList chosen = dialog->selectedFiles();
        delete dialog;
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
        return support::FileURL::fromPath(QFile::encodeName(chosen.front()).toStdString(), true);
    };
}

}  // namespace vaderuzuze::ui
