// The real folder panel as a German user meets it: Qt's own words in German
// and the panel opening at home, not in the folder the process was started
// from. It is photographed as it stands, so that a look at the picture shows
// what the words alone cannot (truncated buttons, a missing column).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "screenshot.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/widgets/folder_chooser.hpp"

namespace vaderuzuze {
namespace {

// Every word the panel shows of its own: title, labels, buttons with their
// tool tips, column headings and the entries of its choice boxes.
QStringList wordsOf(QFileDialog& dialog) {
    QStringList words{dialog.windowTitle()};
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->isVisible()) words << label->text();
    for (auto* button : dialog.findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        // Without the mnemonic's marker: "&Auswählen" shows as "Auswählen".
        words << QString(button->text()).remove(QLatin1Char('&')) << button->toolTip();
    }
    for (auto* view : dialog.findChildren<QTreeView*>()) {
        if (!view->isVisible()) continue;
        for (int column = 0; column < view->model()->columnCount(); ++column)
            if (!view->header()->isSectionHidden(column))
                words << view->model()->headerData(column, Qt::Horizontal).toString();
    }
    for (auto* box : dialog.findChildren<QComboBox*>()) {
        if (!box->isVisible() || box->isEditable()) continue;
        for (int index = 0; index < box->count(); ++index) words << box->itemText(index);
    }
    words.removeAll(QString());
    return words;
}

class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        if (const char* previous = std::getenv("HOME")) previous_ = previous;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> previous_;
};

struct OpenedPanel {
    QString directory;
    QStringList words;
    QString dateShown;
    QPixmap picture;
};

// Opens the application's chooser, lets its listing arrive, notes what it
// shows and cancels it as the user would.
std::optional<OpenedPanel> openAndCancel(const ui::FolderPanel& panel) {
    std::optional<OpenedPanel> seen;
    QTimer::singleShot(0, [&seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        auto* view = dialog->findChild<QTreeView*>();
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (view != nullptr && model != nullptr) {
            const bool listed = QTest::qWaitFor([&] { return model->rowCount(view->rootIndex()) > 0; }, 5000);
            EXPECT_TRUE(listed) << "the panel listed nothing";
            QTest::qWait(100);  // the sizes and dates of the rows
        }
        OpenedPanel opened{dialog->directory().absolutePath(), wordsOf(*dialog), {}, {}};
        if (view != nullptr && model != nullptr && model->rowCount(view->rootIndex()) > 0)
            opened.dateShown = model->index(0, 3, view->rootIndex()).data().toString();
        opened.picture = dialog->grab();
        seen = opened;
        dialog->reject();
    });
    const auto chosen = ui::fileDialogFolderChooser()(nullptr, panel);
    EXPECT_FALSE(chosen) << "the panel was cancelled";
    return seen;
}

TEST(FolderChooser, SpeaksGermanAndStartsAtHomeOrAtTheSuggestion) {
    support::testing::TemporaryFolder home;
    std::filesystem::create_directories(home / "Dokumente/Rechnungen");
    std::filesystem::create_directories(home / "Downloads");
    // The process stands somewhere else, as when started from a menu.
    const auto workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(home / "Downloads");
    ScopedHome scopedHome(home.path());

    const auto opened = openAndCancel({});
    std::filesystem::current_path(workingFolder);
    ASSERT_TRUE(opened) << "no folder panel came up";
    EXPECT_EQ(opened->directory, QString::fromStdString(home.path()));

    // Qt's own English words, as its untranslated folder panel shows them.
    const QSet<QString> english{
        "Find Directory", "Look in:", "Cancel", "Choose", "Open", "Size", "Type", "Kind",
        "Date Modified", "Directory:", "Files of type:", "Directories", "Back", "Forward", "Parent Directory",
        "Create New Folder", "List View", "Detail View", "Folder"};
    for (const QString& word : opened->words)
        EXPECT_FALSE(english.contains(word)) << "English word of Qt: " << word.toStdString();
    for (const char* german : {"Verzeichnis suchen", "Suchen in:", "Abbrechen", "Auswählen", "Name", "Änderungsdatum"})
        EXPECT_TRUE(opened->words.contains(QString::fromUtf8(german)))
            << german << " missing in: " << opened->words.join(QStringLiteral(" | ")).toStdString();
    // Dates in the German order: day, month, year.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{2}")).match(opened->dateShown).hasMatch())
        << opened->dateShown.toStdString();

    // The picture, for a person to look at after the run, kept with the
    // other screens' pictures.
    testing::keepPicture(opened->picture.toImage(), QStringLiteral("folder-chooser.png"));

    ui::FolderPanel atDocuments;
    atDocuments.startingFolder = support::FileURL::fromPath(home / "Dokumente", true);
    const auto suggested = openAndCancel(atDocuments);
    ASSERT_TRUE(suggested);
    EXPECT_EQ(suggested->directory, QString::fromStdString(home / "Dokumente"));

    // Qt's own panel, not a desktop portal's: it shows the confirm label.
    ui::FolderPanel watching;
    watching.confirmLabel = QStringLiteral("Überwachen");
    const auto labelled = openAndCancel(watching);
    ASSERT_TRUE(labelled);
    EXPECT_TRUE(labelled->words.contains(QStringLiteral("Überwachen")))
        << labelled->words.join(QStringLiteral(" | ")).toStdString();
}

// The Gmail folder panel: the user may make a folder there, but a folder
// that exists can be neither renamed nor deleted from it.
TEST(FolderChooser, CreatingAFolderIsOfferedRenamingAndDeletingAreNot) {
    support::testing::TemporaryFolder home;
    std::filesystem::create_directories(home / "Mail/Vorhanden");
    ui::FolderPanel panel;
    panel.startingFolder = support::FileURL::fromPath(home / "Mail", true);
    panel.confirmLabel = QStringLiteral("PDF-Kopien hier ablegen");
    panel.allowsCreatingFolders = true;

    bool looked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* view = dialog->findChild<QTreeView*>();
        auto* model = dialog->findChild<QFileSystemModel*>();
        ASSERT_TRUE(view && model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(view->rootIndex()) > 0; }, 5000));
        const QModelIndex existing = model->index(QString::fromStdString(home / "Mail/Vorhanden"));
        ASSERT_TRUE(existing.isValid());

        // Neither entry shows in the panel's menu; the keys do nothing.
        for (const char* name : {"qt_rename_action", "qt_delete_action"}) {
            auto* action = dialog->findChild<QAction*>(QString::fromLatin1(name));
            ASSERT_NE(action, nullptr) << name;
            EXPECT_FALSE(action->isVisible()) << name;
        }
        view->setFocus();
        view->setCurrentIndex(dialog->findChild<QSortFilterProxyModel*>()
                                  ? dialog->findChild<QSortFilterProxyModel*>()->mapFromSource(existing)
                                  : existing);
        QTest::keyClick(view, Qt::Key_Delete);
        QTest::keyClick(view, Qt::Key_F2);
        for (auto* editor : view->viewport()->findChildren<QLineEdit*>())
            EXPECT_FALSE(editor->isVisible()) << "an editor opened for the name";

        // "Neuer Ordner" makes one.
        auto* create = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
        ASSERT_NE(create, nullptr);
        EXPECT_TRUE(create->isVisible()) << "hidden";
        EXPECT_TRUE(create->isEnabled()) << "disabled";
        create->click();
        looked = true;
        dialog->reject();
    });
    EXPECT_FALSE(ui::fileDialogFolderChooser()(nullptr, panel));
    ASSERT_TRUE(looked);
    EXPECT_TRUE(std::filesystem::is_directory(home / "Mail/Vorhanden")) << "the folder was deleted";
    int folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home / "Mail")) folders += entry.is_directory();
    EXPECT_EQ(folders, 2) << "no new folder was made";
}

}  // namespace
}  // namespace vaderuzuze
