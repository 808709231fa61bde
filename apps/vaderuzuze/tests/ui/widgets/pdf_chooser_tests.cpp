// The real PDF panel: it starts at home and lists PDFs whatever the case of
// their extension, and nothing else.
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/widgets/pdf_chooser.hpp"

namespace vaderuzuze {
namespace {

// A timer queued before the blocking chooser call fires inside the panel's own event loop, copies
// rows, directory and file mode into locals and cancels; the expectations run after the call
// returns.
TEST(PDFChooser, StartsAtHomeAndListsPDFsOfAnyCaseOnly) {
    support::testing::TemporaryFolder home;
    // All three files hold the same PDF header, so only the name can keep notiz.txt out.
    for (const char* name : {"rechnung.pdf", "RECHNUNG-2.PDF", "notiz.txt"})
        support::testing::writeFile(home / name, "%PDF-1.4\n");
    const std::string previous = qEnvironmentVariable("HOME").toStdString();
    ::setenv("HOME", home.path().c_str(), 1);

    QString directory;
    QStringList listed;
    bool several = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        auto* view = dialog->findChild<QTreeView*>();
        // The listing arrives asynchronously; two of the three files should pass the filter.
        const bool ready = QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 2; }, 5000);
        EXPECT_TRUE(ready);
        // The wait above ends at two rows, so a wrongly listed third gets time to appear.
        QTest::qWait(100);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        directory = dialog->directory().absolutePath();
        several = dialog->fileMode() == QFileDialog::ExistingFiles;
        // Ends the modal loop; until then the chooser call below does not return.
        dialog->reject();
    });
    const auto chosen = ui::fileDialogPDFChooser()(nullptr, ui::PDFPanel{});
    ::setenv("HOME", previous.c_str(), 1);

    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(directory, QString::fromStdString(home.path()));
    EXPECT_TRUE(several);
    // Sorting is case-sensitive, 'R' (82) before 'r' (114), so the panel's own row order does not
    // matter.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"RECHNUNG-2.PDF", "rechnung.pdf"}));
}

}  // namespace
}  // namespace vaderuzuze
