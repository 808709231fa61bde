#pragma once
// The modal panel in which the user picks one folder. Screens take it as a
// collaborator so that tests can answer it without a dialog.
#include <QString>

#include <functional>
#include <optional>

#include "support/file_url.hpp"

class QWidget;

namespace vaderuzuze::ui {

struct FolderPanel {
    // The panel opens here when given; otherwise in the user's home folder.
    std::optional<support::FileURL> startingFolder;
    // The confirm button's text; empty keeps the platform's own.
    QString confirmLabel;
    // Whether the panel offers to make a new folder.
    bool allowsCreatingFolders = false;
};

// The chosen folder as a directory URL, exactly as the panel returned it;
// nothing when the user cancelled.
using FolderChooser =
    std::function<std::optional<support::FileURL>(QWidget* parent, const FolderPanel& panel)>;

// Folders only, one at a time, through Qt's own QFileDialog: a desktop's
// portal dialog would not show the confirm label.
FolderChooser fileDialogFolderChooser();

}  // namespace vaderuzuze::ui
