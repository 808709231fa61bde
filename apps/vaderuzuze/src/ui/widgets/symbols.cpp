/*
 * Turns symbol names into icons through one fixed table, which pairs each name with a theme icon
 * and a standard pixmap of the widget style. The lookups go through the same search, and a name
 * outside the table is no error: it gets a plain file icon and counts as falling back. Nothing is
 * cached, so each call asks the current theme and style again.
 */
#include "ui/widgets/symbols.hpp"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <array>
#include <iterator>

namespace vaderuzuze::ui {
namespace {

struct Symbol {
    std::string_view name;
    const char* themeName;  // freedesktop icon naming
    // Drawn when the icon theme has nothing under themeName.
    QStyle::StandardPixmap bundled;
};

// The names must be unique, since the search stops at the first match. Icons may repeat:
// "chevron.right" and "arrow.right" both give "go-next".
constexpr std::array kSymbols{
    Symbol{"tray", "mail-inbox", QStyle::SP_DriveHDIcon},
    Symbol{"tray.and.arrow.down", "document-save", QStyle::SP_DialogSaveButton},
    Symbol{"pencil.and.outline", "edit-rename", QStyle::SP_FileDialogDetailedView},
    Symbol{"clock", "appointment-soon", QStyle::SP_BrowserReload},
    Symbol{"checkmark.circle", "emblem-ok", QStyle::SP_DialogApplyButton},
    Symbol{"clock.arrow.circlepath", "document-open-recent", QStyle::SP_FileDialogDetailedView},
    Symbol{"books.vertical", "accessories-dictionary", QStyle::SP_FileDialogListView},
    Symbol{"folder.badge.questionmark", "folder-saved-search", QStyle::SP_MessageBoxQuestion},
    Symbol{"archivebox", "folder-documents", QStyle::SP_DirClosedIcon},
    Symbol{"doc.on.doc", "edit-copy", QStyle::SP_FileLinkIcon},
    Symbol{"folder", "folder", QStyle::SP_DirIcon},
    Symbol{"slider.horizontal.3", "preferences-system", QStyle::SP_FileDialogContentsView},
    Symbol{"brain", "applications-science", QStyle::SP_ComputerIcon},
    Symbol{"envelope", "mail-unread", QStyle::SP_MessageBoxInformation},
    Symbol{"plus", "list-add", QStyle::SP_FileDialogNewFolder},
    Symbol{"folder.badge.plus", "folder-new", QStyle::SP_FileDialogNewFolder},
    Symbol{"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    Symbol{"doc.text", "text-x-generic", QStyle::SP_FileIcon},
    Symbol{"doc.text.magnifyingglass", "edit-find", QStyle::SP_FileDialogContentsView},
    Symbol{"magnifyingglass", "system-search", QStyle::SP_FileDialogContentsView},
    Symbol{"doc.badge.plus", "document-new", QStyle::SP_FileIcon},
    Symbol{"checkmark.shield", "security-high", QStyle::SP_DialogApplyButton},
    Symbol{"arrow.down.circle", "folder-download", QStyle::SP_ArrowDown},
    Symbol{"externaldrive", "drive-harddisk", QStyle::SP_DriveHDIcon},
    Symbol{"chevron.right", "go-next", QStyle::SP_ArrowRight},
    Symbol{"sparkles", "starred", QStyle::SP_DialogYesButton},
    Symbol{"arrow.right", "go-next", QStyle::SP_ArrowRight},
    Symbol{"info.circle", "dialog-information", QStyle::SP_MessageBoxInformation},
    Symbol{"ellipsis", "view-more", QStyle::SP_ToolBarHorizontalExtensionButton},
};

const Symbol* find(std::string_view name) {
    const auto found = std::find_if(kSymbols.begin(), kSymbols.end(),
                                    [name](const Symbol& symbol) { return symbol.name == name; });
    // The pointer leads into the constant table, so it stays valid for the whole run; null means
    // an unknown name.
    return found == kSymbols.end() ? nullptr : &*found;
}

// Needs a running QApplication, whose style draws the pixmap.
QIcon bundled(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

}  // namespace

QIcon symbolIcon(std::string_view name) {
    const Symbol* symbol = find(name);
    if (symbol == nullptr) return bundled(QStyle::SP_FileIcon);
    // The style's icon is built on each call, even when the theme has its own, because fromTheme
    // takes the fallback as a finished icon.
    return QIcon::fromTheme(QString::fromLatin1(symbol->themeName), bundled(symbol->bundled));
}

bool symbolFallsBack(std::string_view name) {
    const Symbol* symbol = find(name);
    // An unknown name counts as a fallback too, in step with the file icon symbolIcon gives it.
    return symbol == nullptr || !QIcon::hasThemeIcon(QString::fromLatin1(symbol->themeName));
}

std::vector<std::string_view> symbolNames() {
    std::vector<std::string_view> names;
    std::transform(kSymbols.begin(), kSymbols.end(), std::back_inserter(names),
                   [](const Symbol& symbol) { return symbol.name; });
    // The views point at string literals, so they outlive the returned vector.
    return names;
}

}  // namespace vaderuzuze::ui
