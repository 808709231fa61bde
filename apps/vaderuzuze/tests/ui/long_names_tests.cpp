// Names and folders without a blank to break at, as scanners, portals and
// mail attachments make them, in every screen that shows a file name or a
// path, at the smallest window: the inbox's rows (a comparison, a filed
// item, one waiting on its failed filing), the filing history sheet, the
// operation history and the watched folders. Nothing grows past its window
// and no control is pushed out of reach.
#include <QAbstractButton>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "coordinator/own_names.hpp"
#include "fits_the_width.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_view.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/inbox/observed_roots_view.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItem;

class LongNames : public testing::HistoryScreensTest {
protected:
    void SetUp() override {
        window.resize(QSize(940, 620));
        window.show();
    }

    // The area a screen scrolls in is never wider than its view.
    static void expectNoWiderThanItsView(const QScrollArea& scroll) {
        EXPECT_LE(scroll.widget()->width(), scroll.viewport()->width()) << scroll.objectName().toStdString();
        EXPECT_EQ(scroll.horizontalScrollBar()->maximum(), 0) << scroll.objectName().toStdString();
    }

    static std::string folderName(const char* prefix) { return prefix + testing::kFolderWithoutBlanks; }
    static std::string fileName(const char* prefix) { return prefix + testing::kNameWithoutBlanks; }

    // The end of the long name, which a shortened name keeps.
    static QString nameEnd() { return QString::fromStdString(testing::kNameWithoutBlanks).right(8); }

    // The texts the labels under `root` show, as shown (shortened or not).
    static QStringList shownLabels(const QWidget& root) {
        QStringList shown;
        for (QLabel* label : root.findChildren<QLabel*>())
            if (label->isVisibleTo(&root) && !label->text().isEmpty()) shown << label->text();
        return shown;
    }

    // Whether a label that shows `words` shows the end of the long name too.
    static bool namesTheEnd(const QWidget& root, const QString& words) {
        for (const QString& shown : shownLabels(root))
            if (shown.contains(words) && shown.contains(nameEnd())) return true;
        return false;
    }

    // The window's own status line, behind its sheets.
    ui::ClampedLabel* windowStatus() {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    // Every label under `root` is as high as the lines of what it shows
    // there need, and lies whole inside each of its parents up to `root`.
    static std::vector<std::string> cutLabels(const QWidget& root, const char* name) {
        std::vector<std::string> faults;
        for (QLabel* label : root.findChildren<QLabel*>(QString::fromLatin1(name))) {
            if (!label->isVisibleTo(&root)) continue;
            const std::string which = testing::describeWidget(*label);
            if (label->height() < label->QLabel::heightForWidth(label->width()))
                faults.push_back(which + " is " + std::to_string(label->height()) + " px high for lines of " +
                                 std::to_string(label->QLabel::heightForWidth(label->width())) + " px (asks " +
                                 std::to_string(label->heightForWidth(label->width())) + ")");
            // Up to the page a scroll area moves, which its view does not cut.
            for (const QWidget* inner = label; inner != &root && inner->parentWidget() &&
                                               inner->parentWidget()->objectName() != QLatin1String("qt_scrollarea_viewport");
                 inner = inner->parentWidget())
                if (inner->geometry().bottom() > inner->parentWidget()->rect().bottom())
                    faults.push_back(which + " is cut at the bottom of " +
                                     testing::describeWidget(*inner->parentWidget()));
        }
        return faults;
    }

    // The item's row in the window's list of `category`.
    QWidget* rowOf(const LibraryItem& item, const char* category) {
        window.setCategory(QString::fromLatin1(category));
        settle();
        return ui::InboxViewTesting(window).row(item.id);
    }

    // The item's filing history sheet, opened from the window.
    ui::FilingHistoryView* openHistory(const LibraryItem& item) {
        window.setHistory(*stored(item.id));
        settle();
        return window.findChild<ui::FilingHistoryView*>();
    }
    void closeHistory() {
        window.setHistory(std::nullopt);
        testing::drainPostedEvents();
    }

    // The operation history showing the item's operation.
    ui::OperationHistoryDetail* operationOf(const LibraryItem& item) {
        if (showOperationHistory(window) == nullptr) return nullptr;
        auto* detail = window.findChild<ui::OperationHistoryDetail*>();
        return detail != nullptr && detail->record().id == *stored(item.id)->operationID ? detail : nullptr;
    }

    // The desktop stands in for the system's: a screen's "Datei öffnen"
    // starts nothing.
    ui::InboxView window{coordinator, ui::fileDialogFolderChooser(), ui::fileDialogPDFChooser(), {desktopServices}};
};

TEST_F(LongNames, EveryRowKeepsItsButtonsInsideIt) {
    const std::string deep = library.folder / folderName("Ablage_");
    std::filesystem::create_directories(deep);
    // Waiting for the decision, with a proposal into the deep folder.
    LibraryItem ready = storeItem(fileName("1_"));
    ready.proposedName = testing::kNameWithoutBlanks;
    ready.filingProposal = LibraryFilingProposal({folderURL(deep)}, true, false);
    library.store->saveItem(ready);
    reload();
    // Filed into the deep folder under the long name: the reason names it.
    const LibraryItem filed = storeItem(fileName("2_"));
    ASSERT_TRUE(file(filed, testing::kNameWithoutBlanks, {folderA, deep}, true)) << coordinator.status();
    // Waiting on its failed filing.
    const LibraryItem failed = fileFailed(fileName("3_"));

    window.setCategory(QStringLiteral("all"));
    settle();
    ui::InboxViewTesting view(window);
    auto* list = window.findChild<QScrollArea*>(QStringLiteral("itemList"));
    ASSERT_NE(list, nullptr);
    for (const LibraryItem& item : {ready, filed, failed}) {
        SCOPED_TRACE(item.sourceURL.lastPathComponent());
        QWidget* row = view.row(item.id);
        ASSERT_NE(row, nullptr);
        list->ensureWidgetVisible(row, 0, 0);
        testing::drainPostedEvents();
        EXPECT_TRUE(testing::liesAcross(*row, *list->viewport())) << "the row is wider than the list";
        int buttons = 0;
        for (QAbstractButton* button : row->findChildren<QAbstractButton*>()) buttons += button->isVisibleTo(row) ? 1 : 0;
        EXPECT_GE(buttons, 2) << "the row offers its actions";
        // Its buttons among them.
        EXPECT_EQ(testing::outOfReach(*row, *row), std::vector<std::string>{});
    }
    expectNoWiderThanItsView(*list);
}

TEST_F(LongNames, TheHistorySheetAndTheOperationHistoryKeepTheirWidth) {
    const std::string deep = library.folder / folderName("Ablage_");
    std::filesystem::create_directories(deep);
    const LibraryItem filed = storeItem(fileName("2_"));
    ASSERT_TRUE(file(filed, testing::kNameWithoutBlanks, {deep, folderB}, false)) << coordinator.status();

    window.setHistory(*stored(filed.id));
    settle();
    auto* sheet = window.findChild<ui::FilingHistoryView*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->steps().size(), 2u);
    EXPECT_EQ(sheet->width(), 720);
    EXPECT_EQ(testing::outOfReach(*sheet, *sheet), std::vector<std::string>{});
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();

    ASSERT_NE(showOperationHistory(window), nullptr);
    auto* detail = window.findChild<ui::OperationHistoryDetail*>();
    auto* scroll = detail->findChild<QScrollArea*>(QStringLiteral("detailScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(testing::liesAcross(*detail, window));
    expectNoWiderThanItsView(*scroll);
    // The actions above what scrolls, the facts and steps in it.
    EXPECT_EQ(testing::outOfReach(*detail, *detail), std::vector<std::string>{});
    EXPECT_EQ(testing::outOfReach(*scroll->widget(), *scroll->viewport()), std::vector<std::string>{});
    auto* records = window.findChild<QListView*>(QStringLiteral("records"));
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(testing::liesAcross(*records, window));
}

// "PDF ansehen" on a file that is gone: the review sheet's two lines and
// the window's one line say that it is gone, the name shortened in its
// middle, the whole sentence in the tool tip.
TEST_F(LongNames, TheStatusLinesSayThatTheFileIsGone) {
    const LibraryItem item = storeItem(fileName("1_"));
    std::filesystem::remove(item.sourceURL.path());
    window.setEditing(*stored(item.id));
    settle();
    auto* sheet = window.findChild<ui::FilingReviewSheet*>();
    ASSERT_NE(sheet, nullptr);
    named<QPushButton>(*sheet, "openPDF")->click();
    testing::drainPostedEvents();
    const QString gone = QStringLiteral("ist nicht mehr vorhanden.");
    ASSERT_TRUE(QString::fromStdString(coordinator.status()).endsWith(gone)) << coordinator.status();
    for (ui::ClampedLabel* status : {named<ui::ClampedLabel>(*sheet, "status"), windowStatus()}) {
        SCOPED_TRACE(testing::describeWidget(*status));
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisibleTo(status->window()));
        EXPECT_TRUE(status->text().endsWith(gone));
        EXPECT_TRUE(status->text().contains(QChar(0x2026)));
        EXPECT_EQ(testing::runsPast(*status), 0);
        EXPECT_EQ(status->toolTip(), QString::fromStdString(coordinator.status()));
    }
}

// Steps 2 and 3 of the review sheet give a path every line it takes, the
// target's file name on the last, whatever length its folders' names have.
TEST_F(LongNames, TheReviewSheetDrawsEveryLineOfItsPaths) {
    for (std::size_t length = 50; length <= 110; length += 10) {
        SCOPED_TRACE(std::to_string(length) + " letters a folder");
        const std::string part = QString::fromStdString(testing::kFolderWithoutBlanks)
                                     .left(static_cast<qsizetype>(length))
                                     .toStdString();
        const std::string copyTo = library.folder / ("Ablage_" + std::to_string(length) + "/" + part + "/" + part);
        const std::string moveTo = library.folder / ("Steuer_" + std::to_string(length) + "/" + part);
        LibraryItem item = storeItem(std::to_string(length) + "_" + testing::kNameWithoutBlanks);
        item.proposedName = testing::kNameWithoutBlanks;
        item.filingProposal = LibraryFilingProposal({folderURL(copyTo), folderURL(moveTo)}, false, false);
        library.store->saveItem(item);
        reload();
        window.setEditing(*stored(item.id));
        settle();
        auto* sheet = window.findChild<ui::FilingReviewSheet*>();
        ASSERT_NE(sheet, nullptr);
        testing::drainPostedEvents();
        for (const char* name : {"destinationPath", "targetPath"})
            EXPECT_EQ(cutLabels(*sheet, name), std::vector<std::string>{}) << name;
        const auto targets = sheet->findChildren<ui::ClampedLabel*>(QStringLiteral("targetPath"));
        ASSERT_EQ(targets.size(), 2);
        for (const ui::ClampedLabel* target : targets) EXPECT_TRUE(target->text().endsWith(nameEnd()));
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();
    }
}

// A copy and a move: the filed row's reason and the history sheet's name
// both filed files, each path shortened where it must be.
TEST_F(LongNames, AFiledReasonNamesBothFiles) {
    const std::string deep = library.folder / folderName("Ablage_");
    std::filesystem::create_directories(deep);
    const LibraryItem item = storeItem(fileName("2_"));
    ASSERT_TRUE(file(item, testing::kNameWithoutBlanks, {deep, folderB}, false)) << coordinator.status();
    QWidget* row = rowOf(item, "all");
    ASSERT_NE(row, nullptr);
    auto* reason = named<ui::ClampedLabel>(*row, "reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text().count(nameEnd()), 2) << reason->text().toStdString();
    EXPECT_TRUE(reason->text().contains(QStringLiteral(" \u00B7 /"))) << reason->text().toStdString();
    EXPECT_EQ(testing::runsPast(*reason), 0);
    EXPECT_EQ(cutLabels(*row, "reason"), std::vector<std::string>{});

    auto* sheet = openHistory(item);
    ASSERT_NE(sheet, nullptr);
    auto* shown = named<ui::ClampedLabel>(*sheet, "reason");
    EXPECT_EQ(shown->text().count(nameEnd()), 2) << shown->text().toStdString();
    EXPECT_EQ(cutLabels(*sheet, "reason"), std::vector<std::string>{});
}

// The inbox folder made anew after a copy and the move of a long name: the
// history sheet shows the answer to its own refused undo and to "Datei
// öffnen" on a copy that is gone; a fresh sheet and a fresh operation
// history still say where the moved PDF lies.
TEST_F(LongNames, ARefusedUndoKeepsItsWayOutInBothHistories) {
    const std::string copies = library.folder / folderName("Ablage_");
    const std::string moved = library.folder / folderName("Steuer_");
    for (const auto& folder : {copies, moved}) std::filesystem::create_directories(folder);
    const LibraryItem item = storeItem(fileName("3_"));
    ASSERT_TRUE(file(item, testing::kNameWithoutBlanks, {copies, moved}, false)) << coordinator.status();
    std::filesystem::rename(inbox, inbox + " alt");
    std::filesystem::create_directory(inbox);
    const QString liesAt = QStringLiteral("liegt unter");

    {
        window.setHistory(*stored(item.id));
        settle();
        auto* sheet = window.findChild<ui::FilingHistoryView*>();
        ASSERT_NE(sheet, nullptr);
        named<QPushButton>(*sheet, "undo")->click();
        settle();
        ASSERT_TRUE(coordinator.status().starts_with("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ")) << coordinator.status();
        auto* status = named<ui::ClampedLabel>(*sheet, "status");
        EXPECT_TRUE(status->isVisibleTo(sheet));
        EXPECT_TRUE(status->text().startsWith(QStringLiteral("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ")))
            << status->text().toStdString();
        // Whole in its tool tip, in the sheet's own words.
        EXPECT_EQ(status->toolTip(), QString::fromStdString(own_names::inWordsOf(own_names::Screen::filingHistory,
                                                                                  coordinator.status())));
        EXPECT_TRUE(status->toolTip().contains(QString::fromUtf8(own_names::quoted(own_names::kUndoSteps))))
            << status->toolTip().toStdString();

        // The copy, still filed, removed by the user.
        std::filesystem::remove(copies + "/" + testing::kNameWithoutBlanks);
        QPushButton* open = named<QPushButton>(*sheet, "openFile");
        ASSERT_NE(open, nullptr);
        open->click();
        testing::drainPostedEvents();
        EXPECT_TRUE(status->isVisibleTo(sheet));
        EXPECT_TRUE(status->text().endsWith(QStringLiteral("ist nicht mehr vorhanden."))) << status->text().toStdString();
        window.setHistory(std::nullopt);
        testing::drainPostedEvents();
    }

    auto* sheet = openHistory(item);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(namesTheEnd(*sheet, liesAt)) << shownLabels(*sheet).join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(testing::outOfReach(*sheet, *sheet), std::vector<std::string>{});
    closeHistory();

    auto* detail = operationOf(item);
    ASSERT_NE(detail, nullptr);
    auto* failure = named<ui::ClampedLabel>(*detail, "failure");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().contains(liesAt) && failure->text().contains(nameEnd())) << failure->text().toStdString();
    EXPECT_EQ(cutLabels(*detail, "failure"), std::vector<std::string>{});
}

// Two copies and the move into three deep folders that part only in their
// last folder: at both small screens the filed reason shows the three
// targets as three texts in the "Erledigt" row and in the history sheet,
// and the refusal of an undo names the moved PDF by the folder that tells
// it from the copies, in the sheet and in the operation history.
TEST_F(LongNames, ThreeDeepTargetsReadAsThreeTexts) {
    const QString folder = QString::fromStdString(testing::kFolderWithoutBlanks);
    const std::string deep = library.folder / ("Archiv/" + folder.toStdString() + "/" + folder.left(60).toStdString());
    const char* const lastFolders[] = {"Nebenkosten_", "Steuerunterlagen_", "Zweitschrift_"};
    const QStringList telling = {QStringLiteral("Neb"), QStringLiteral("Ste"), QStringLiteral("Zwe")};
    std::vector<std::string> targets;
    for (const char* last : lastFolders) {
        targets.push_back(deep + "/" + last + folder.left(80).toStdString());
        std::filesystem::create_directories(targets.back());
    }
    const LibraryItem item = storeItem(fileName("4_"));
    ASSERT_TRUE(file(item, testing::kNameWithoutBlanks, targets, false)) << coordinator.status();
    ASSERT_EQ(stored(item.id)->reason.rfind("Abgelegt: ", 0), 0u) << stored(item.id)->reason;

    // The targets as a label shows them, in the reason's order.
    const auto expectThreeTexts = [&telling](const ui::ClampedLabel& label) {
        const QString shown = label.text();
        const QStringList parts = shown.mid(shown.indexOf(QLatin1Char('/'))).split(QStringLiteral(" \u00B7 "));
        ASSERT_EQ(parts.size(), 3) << shown.toStdString();
        EXPECT_EQ(QSet<QString>(parts.begin(), parts.end()).size(), 3) << shown.toStdString();
        for (qsizetype index = 0; index < 3; ++index)
            EXPECT_TRUE(parts[index].contains(telling[index])) << shown.toStdString();
    };
    for (const QSize screen : {QSize(1280, 720), QSize(940, 620)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        window.resize(screen);
        QWidget* row = rowOf(item, "completed");
        ASSERT_NE(row, nullptr);
        auto* reason = named<ui::ClampedLabel>(*row, "reason");
        ASSERT_NE(reason, nullptr);
        ASSERT_TRUE(reason->isElided()) << "the reason fits whole: nothing is shown of its shortening";
        expectThreeTexts(*reason);

        auto* sheet = openHistory(item);
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->steps().size(), 3u);
        expectThreeTexts(*named<ui::ClampedLabel>(*sheet, "reason"));
        closeHistory();
    }

    // The inbox folder made anew: undo is refused and says where the moved
    // PDF lies.
    std::filesystem::rename(inbox, inbox + " alt");
    std::filesystem::create_directory(inbox);
    auto* sheet = openHistory(item);
    ASSERT_NE(sheet, nullptr);
    named<QPushButton>(*sheet, "undo")->click();
    settle();
    ASSERT_TRUE(coordinator.status().starts_with("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ")) << coordinator.status();
    const QString liesAt = QStringLiteral("liegt unter");
    int naming = 0;
    for (ui::ClampedLabel* label : sheet->findChildren<ui::ClampedLabel*>()) {
        if (!label->isVisibleTo(sheet) || !label->text().contains(liesAt)) continue;
        ++naming;
        EXPECT_TRUE(label->text().mid(label->text().indexOf(liesAt)).contains(telling[2])) << label->text().toStdString();
    }
    EXPECT_GT(naming, 0) << shownLabels(*sheet).join(QStringLiteral(" | ")).toStdString();
    closeHistory();

    auto* detail = operationOf(item);
    ASSERT_NE(detail, nullptr);
    auto* failure = named<ui::ClampedLabel>(*detail, "failure");
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(failure->text().contains(liesAt)) << failure->text().toStdString();
    EXPECT_TRUE(failure->text().mid(failure->text().indexOf(liesAt)).contains(telling[2]))
        << failure->text().toStdString();
}

// Three copies into deep folders that part only in a middle one. Undone
// after the user removed one of them, each in turn: the window's one status
// line names the skipped copy apart from the other two; and so it does
// where no program opens a copy the history sheet offers.
TEST_F(LongNames, TheStatusLineNamesEachTargetApartFromTheOthers) {
    const std::string folder = testing::kFolderWithoutBlanks;
    const char* const middles[] = {"Kunde-A-Lieferant", "Kunde-B-Lieferant", "Kunde-C-Lieferant"};
    std::vector<std::string> targets;
    for (const char* middle : middles) {
        targets.push_back(library.folder / ("Archiv/" + folder.substr(0, 60) + "/" + middle + "/" + folder.substr(0, 70) +
                                            "/Belege"));
        std::filesystem::create_directories(targets.back());
    }
    const std::string name = "Rechnung Stadtwerke Musterstadt Abrechnung Strom und Grundpreis 03-2024.pdf";
    const LibraryItem item = storeItem("Stadtwerke.pdf");
    // Three texts, each with the letters that tell its middle folder.
    const QStringList telling = {QStringLiteral("A-"), QStringLiteral("B-"), QStringLiteral("C-")};
    const auto shownApart = [&telling](const QStringList& shown) {
        const std::string all = shown.join(QStringLiteral(" | ")).toStdString();
        ASSERT_EQ(shown.size(), 3) << all;
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 3) << all;
        for (qsizetype index = 0; index < 3; ++index) EXPECT_TRUE(shown[index].contains(telling[index])) << all;
    };

    QStringList skipped;
    for (std::size_t index = 0; index < targets.size(); ++index) {
        SCOPED_TRACE(middles[index]);
        ASSERT_TRUE(file(*stored(item.id), name, targets, true)) << coordinator.status();
        const std::string gone = targets[index] + "/" + name;
        std::filesystem::remove(gone);
        QCoro::waitFor(coordinator.undoFiling(*stored(item.id)->operationID));
        settle();
        ASSERT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht. Nicht mehr vorhanden und daher "
                                        "\u00FCbergangen: \u201E" + gone + "\u201C.");
        ui::ClampedLabel* status = windowStatus();
        ASSERT_TRUE(status->isVisibleTo(&window));
        ASSERT_TRUE(status->isElided()) << "the path fits whole: nothing is shown of its shortening";
        EXPECT_EQ(testing::runsPast(*status), 0);
        skipped << status->text();
    }
    shownApart(skipped);

    ASSERT_TRUE(file(*stored(item.id), name, targets, true)) << coordinator.status();
    desktop->takesRequests = false;
    auto* sheet = openHistory(item);
    ASSERT_NE(sheet, nullptr);
    const auto opens = sheet->findChildren<QPushButton*>(QStringLiteral("openFile"));
    ASSERT_EQ(opens.size(), 3);
    QStringList unopened;
    for (QPushButton* open : opens) {
        open->click();
        testing::drainPostedEvents();
        ASSERT_TRUE(coordinator.status().starts_with("Keine Anwendung zum \u00D6ffnen gefunden: ")) << coordinator.status();
        ASSERT_TRUE(windowStatus()->isElided());
        unopened << windowStatus()->text();
    }
    shownApart(unopened);
    closeHistory();
}

TEST_F(LongNames, TheWatchedFoldersKeepTheirWidth) {
    const std::string deep = library.folder / folderName("Scans_");
    std::filesystem::create_directories(deep);
    const document_library::LibraryRoot scans = testing::makeRoot(deep, document_library::LibraryRootRole::inbox);
    library.store->saveRoot(scans);
    reload();
    // A note that names a file of the folder.
    access.setRootNote(scans.id, "Nicht lesbar: \u201E" + deep + "/" + testing::kNameWithoutBlanks +
                                     "\u201C. Bitte die Berechtigungen pr\u00FCfen.");
    window.setCategory(QStringLiteral("roots"));
    settle();
    auto* screen = window.findChild<ui::ObservedRootsView*>();
    ASSERT_NE(screen, nullptr);
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    testing::drainPostedEvents();
    EXPECT_TRUE(testing::liesAcross(*scroll, window));
    expectNoWiderThanItsView(*scroll);
    EXPECT_EQ(testing::outOfReach(*scroll->widget(), *scroll->viewport()), std::vector<std::string>{});
    // The deep folder's row, among the fixture's own inbox's.
    ui::ClampedLabel* note = nullptr;
    for (ui::ClampedLabel* status : scroll->widget()->findChildren<ui::ClampedLabel*>(QStringLiteral("status")))
        if (status->fullText().startsWith(QStringLiteral("Nicht lesbar"))) note = status;
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().endsWith(QStringLiteral("Bitte die Berechtigungen pr\u00FCfen."))) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(nameEnd())) << note->text().toStdString();
    EXPECT_EQ(cutLabels(*scroll->widget(), "status"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vaderuzuze
