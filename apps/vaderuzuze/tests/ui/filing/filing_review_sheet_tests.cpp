// The filing review sheet over the main window, a real coordinator and a
// real library: the choice it keeps, what it shows of it, what is enabled
// when, and the filing and saving it hands to the coordinator.
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "coordinator/filing/filing_worker_step.hpp"
#include "document_workflow/pdf_filename.hpp"
#include "filing_review_fixture.hpp"
#include "support/date.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/filing/filing_profile_sheet.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItemState;

// Works the review sheet the way a user does: a test stores an item with or without a proposal,
// opens it, clicks and types, and then compares the widgets, the sheet's choice, the stored item
// and the files on disk. What the sheet asks of the coordinator runs on after the click, so the
// tests call finishOperations, drain the posted events or wait for a condition before they look at
// the result. Widgets are found by their object names, so renaming one in the sheet breaks the
// tests that use it. Files are compared by digest, which shows that the content arrived and not
// just a file of the right name.
std::string sha256sum(const std::string& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QString::fromStdString(path)});
    process.waitForFinished(10000);
    // The command prints the digest first and the file name after it. SHA-256 has 32 bytes, hence
    // 64 hexadecimal characters, and the cut drops the rest.
    return process.readAllStandardOutput().left(64).toStdString();
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class FilingReviewSheetTest : public testing::FilingReviewTest {};

TEST_F(FilingReviewSheetTest, MainRoadTwoChosenFoldersCopyTheFirstAndMoveTheOriginalIntoTheSecond) {
    const auto first = folder("Ablage/Steuer");
    const auto second = folder("Ablage/Rechnungen");
    // A second path to the same folder, to show that a folder counts by where it leads and not by
    // how it was reached.
    std::filesystem::create_directory_symlink(second.path(), disk / "Verknuepfung");
    const LibraryItem item = storeReady("rechnung.pdf");
    // Taken before the filing, because the source is gone once it has been moved.
    const std::string sourceDigest = sha256sum(item.sourceURL.path());
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);

    choose(*shown, first);
    // The first time the second folder is chosen it comes in through the link. The list must still
    // show the folder's real path, as the check of destinationPath below expects.
    choose(*shown, support::FileURL::fromPath(disk / "Verknuepfung", true));
    choose(*shown, second);  // listed already, through the link
    choose(*shown, support::FileURL::fromPath(disk / "Verknuepfung", true));
    // Four panels were opened but two folders are listed: a duplicate is dropped after the choice,
    // without a second row.
    ASSERT_EQ(panel.opened().size(), 4u);
    for (const ui::FolderPanel& opened : panel.opened()) EXPECT_EQ(opened.confirmLabel, QStringLiteral("Als Ziel w\u00E4hlen"));
    EXPECT_EQ(texts(*shown, "destinationPath"), (std::vector{first.path(), second.path()}));
    EXPECT_EQ(button(*shown, "chooseFolder")->text(), QStringLiteral("Weiteren Zielordner hinzuf\u00FCgen\u2026"));
    // Without a proposal the original is kept, so two folders mean two copies and no row carries
    // the mark for the original.
    EXPECT_EQ(button(*shown, "primary")->text(), QStringLiteral("Kopien erstellen"));
    EXPECT_TRUE(texts(*shown, "original").empty());

    // Switching off "keep" turns the same two folders into one copy and one move. The order
    // decides which is which: the last folder takes the original.
    toggle(*shown, "keepOriginal")->click();
    testing::drainPostedEvents();
    EXPECT_EQ(button(*shown, "primary")->text(), QStringLiteral("Kopieren und verschieben"));
    const auto rows = shown->findChildren<QWidget*>(QStringLiteral("destination"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("original")), nullptr);
    ASSERT_NE(rows[1]->findChild<QLabel*>(QStringLiteral("original")), nullptr);
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("original"))->text(), QStringLiteral("Original"));
    EXPECT_EQ(texts(*shown, "outcomeCaption"),
              (std::vector<std::string>{"Neue Kopie erstellen unter:", "Original verschieben nach:"}));
    // The source is called rechnung.pdf; both targets carry the item's proposed name instead.
    const std::string copyPath = first.path() + "/2024-03-05 - Hetzner.pdf";
    const std::string movedPath = second.path() + "/2024-03-05 - Hetzner.pdf";
    EXPECT_EQ(texts(*shown, "targetPath"), (std::vector{copyPath, movedPath}));

    button(*shown, "primary")->click();
    finishOperations();
    // Compression was not asked for, so the copy and the moved file must both match the source
    // byte for byte.
    EXPECT_EQ(sha256sum(copyPath), sourceDigest);
    EXPECT_EQ(sha256sum(movedPath), sourceDigest);
    EXPECT_FALSE(std::filesystem::exists(item.sourceURL.path())) << "the original was moved";
    EXPECT_EQ(sheet(), nullptr) << "a completed filing closes the sheet";
    EXPECT_FALSE(window.editing().has_value());
    // Read from the store, because the local item is a record from before the filing and does not
    // change with it.
    EXPECT_EQ(storedItem(item.id)->state, LibraryItemState::completed);
}

TEST_F(FilingReviewSheetTest, AFailedFilingKeepsTheSheetOpenWithItsChoiceAndSaysWhy) {
    const auto target = folder("Ablage");
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({target}, true, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    // The name differs from the proposed one, so the checks below can tell a kept choice from one
    // that was reset to the proposal.
    nameField(*shown)->setText(QStringLiteral("2024-03-05 - Hetzner Cloud.pdf"));
    // Someone writes the target after the sheet opened.
    support::testing::writeFile(target.path() + "/2024-03-05 - Hetzner Cloud.pdf", "schon da");

    button(*shown, "primary")->click();
    finishOperations();
    // Compares the pointer, so a sheet that was closed and opened anew would not pass.
    ASSERT_EQ(sheet(), shown) << "the sheet stays open";
    EXPECT_EQ(shown->choice().name, "2024-03-05 - Hetzner Cloud.pdf");
    EXPECT_EQ(shown->choice().destinations, std::vector{target});
    EXPECT_TRUE(window.editing().has_value());
    EXPECT_EQ(label(*shown, "status")->text(),
              QStringLiteral("Ablage nicht abgeschlossen: Zieldatei existiert bereits. Bitte Namen oder Zielordner "
                             "\u00E4ndern."));
    EXPECT_TRUE(shows(*shown, "status"));
    // A refused filing leaves both sides alone: the source is still there, and the file that stood
    // in the way keeps its content.
    EXPECT_TRUE(std::filesystem::exists(item.sourceURL.path()));
    EXPECT_EQ(support::testing::readFile(target.path() + "/2024-03-05 - Hetzner Cloud.pdf"), "schon da");
}

// The filing began and failed on its way (a folder gone once the intent was
// saved, where a folder refused writes for the user): the item now waits on
// its operation. The sheet offers no second filing, which could only be
// refused, shows the item's reason as it is now and hands over to the
// history.
TEST_F(FilingReviewSheetTest, AFilingThatFailedOnceItBeganLeavesTheSheetPointingToTheHistory) {
    const auto oil = folder("\u00D6l");
    const auto doctors = folder("\u00C4rzte");
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({oil, doctors}, true, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    // The state before the filing, for comparison: no way to the history is offered, and the
    // reason is the one the item came with.
    EXPECT_FALSE(button(*shown, "openHistory")->isVisibleTo(shown));
    EXPECT_EQ(label(*shown, "reason")->text().toStdString(), "Erkennung: " + item.reason);
    // The hook takes the folder away exactly when the intent has been saved, so the failure does
    // not depend on how fast the worker is. It is cleared after the filing, so that no later step
    // calls it again.
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) std::filesystem::remove_all(oil.path());
    });
    button(*shown, "primary")->click();
    finishOperations();
    coordinator.setFilingStepHook({});
    // The folder is back before the checks, so a button that is off below cannot be off because
    // its destination is missing.
    std::filesystem::create_directories(oil.path());

    const std::optional<LibraryItem> held = storedItem(item.id);
    // The operation's id is what ties the item to its filing. The checks below read through it, so
    // the test stops here if it is absent.
    ASSERT_TRUE(held && held->operationID);
    ASSERT_EQ(sheet(), shown) << "the sheet stays open";
    EXPECT_TRUE(shows(*shown, "status"));
    // The sheet was opened with the older record but must show the reason that is stored now.
    EXPECT_EQ(label(*shown, "reason")->text().toStdString(), "Erkennung: " + held->reason);
    EXPECT_TRUE(shows(*shown, "heldReason"));
    EXPECT_EQ(label(*shown, "heldReason")->text(),
              QStringLiteral("Die PDF wartet auf ihren Ablagevorgang. Erst wenn er im Ablageverlauf beendet ist, "
                             "l\u00E4sst sie sich erneut ablegen."));
    // These are the controls that would choose, save or file something. Closing the sheet and
    // looking at the PDF change nothing about the item, so they stay available below.
    for (const char* offered : {"primary", "saveLater", "chooseFolder", "remove"})
        EXPECT_FALSE(button(*shown, offered)->isEnabled()) << offered;
    EXPECT_FALSE(nameField(*shown)->isEnabled());
    EXPECT_TRUE(button(*shown, "cancel")->isEnabled());
    EXPECT_TRUE(button(*shown, "openPDF")->isEnabled());

    QPushButton* history = button(*shown, "openHistory");
    ASSERT_TRUE(history->isVisibleTo(shown) && history->isEnabled());
    EXPECT_EQ(history->text(), QStringLiteral("Verlauf \u00F6ffnen"));
    history->click();
    testing::drainPostedEvents();
    EXPECT_EQ(sheet(), nullptr) << "the history takes the sheet's place";
    EXPECT_FALSE(window.editing().has_value());
    ASSERT_TRUE(window.history().has_value());
    // The history is opened with the operation's id, so it can lead to this filing and not just to
    // the list.
    EXPECT_EQ(window.history()->operationID, held->operationID);
    EXPECT_NE(window.findChild<ui::FilingHistoryView*>(), nullptr);
    window.setHistory(std::nullopt);
    // The proposal keeps the original, and a filing that broke off must not have taken it either.
    EXPECT_TRUE(std::filesystem::exists(item.sourceURL.path()));
}

TEST_F(FilingReviewSheetTest, WithoutProposalAndFolderTheStepsSayWhatComesNext) {
    LibraryItem item = storeReady("rechnung.pdf");
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), QSize(740, 720));
    EXPECT_TRUE(shown->findChild<QWidget*>(QStringLiteral("noDestination"))->isVisibleTo(shown));
    EXPECT_TRUE(shows(*shown, "outcomeEmpty"));
    // With no folder there is no outcome yet, so the line about what happens to the original stays
    // away too.
    EXPECT_FALSE(shows(*shown, "retention"));
    EXPECT_TRUE(shows(*shown, "nextStep"));
    EXPECT_EQ(button(*shown, "chooseFolder")->text(), QStringLiteral("Zielordner w\u00E4hlen\u2026"));
    EXPECT_EQ(button(*shown, "primary")->text(), QStringLiteral("Kopie erstellen"));
    EXPECT_FALSE(button(*shown, "primary")->isEnabled());
    // Filing needs a folder, saving for later does not.
    EXPECT_TRUE(button(*shown, "saveLater")->isEnabled());
    EXPECT_TRUE(toggle(*shown, "keepOriginal")->isChecked());
    EXPECT_FALSE(advanced(*shown)->expanded());

    // With a proposed folder and no proposal, that folder is the first choice.
    shown->reject();
    // The folder is set on the local record only and not saved: the sheet takes its first choice
    // from the item it is opened with.
    item.destinationDirectory = folder("Vorschlag");
    shown = open(item);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->choice().destinations, std::vector{*item.destinationDirectory});
    EXPECT_FALSE(shows(*shown, "nextStep"));
}

TEST_F(FilingReviewSheetTest, TypingANameChangesEveryTargetPathAtOnce) {
    const auto a = folder("A");
    const auto b = folder("B");
    // One target is a copy and the other takes the original, so both kinds of path have to follow
    // the typing.
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({a, b}, false, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    nameField(*shown)->setFocus();
    // A single key at the end of the text turns .pdf into .pdfx. That is enough to change both
    // paths and to make the name invalid.
    QTest::keyClicks(nameField(*shown), QStringLiteral("x"));
    EXPECT_EQ(texts(*shown, "targetPath"),
              (std::vector{a.path() + "/2024-03-05 - Hetzner.pdfx", b.path() + "/2024-03-05 - Hetzner.pdfx"}));
    // Not a PDF name: the problem shows in orange and only the main button stops.
    ASSERT_TRUE(shows(*shown, "nameProblem"));
    EXPECT_TRUE(isOrange(label(*shown, "nameProblem")));
    // The expected text comes from the rule itself, so the sheet must show the rule's wording and
    // not one of its own. The rule has to object to this name, or there would be no text to read.
    EXPECT_EQ(label(*shown, "nameProblem")->text().toStdString(),
              *document_workflow::PDFFilename::problem("2024-03-05 - Hetzner.pdfx"));
    // The main button is off for the invalid name, while "saveLater" stays on and leaves the
    // refusal to the coordinator, as the next step shows.
    EXPECT_FALSE(button(*shown, "primary")->isEnabled());
    for (const char* other : {"saveLater", "cancel", "openPDF", "chooseFolder", "remove"})
        EXPECT_TRUE(button(*shown, other)->isEnabled()) << other;
    EXPECT_TRUE(nameField(*shown)->isEnabled());

    // The coordinator refuses the name: the sheet stays open as it was.
    button(*shown, "saveLater")->click();
    finishOperations();
    EXPECT_EQ(sheet(), shown);
    EXPECT_EQ(shown->choice().name, "2024-03-05 - Hetzner.pdfx");
    // The typed name lives only in the sheet; the store keeps the old one until a save succeeds.
    EXPECT_EQ(storedItem(item.id)->proposedName, "2024-03-05 - Hetzner.pdf");
}

TEST_F(FilingReviewSheetTest, RemovingTheLastOfThreeMovesTheOriginalMarkToTheSecond) {
    const auto a = folder("A");
    const auto b = folder("B");
    const auto c = folder("C");
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({a, b, c}, false, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    // Gives the position of the first row marked as original, or -1 if none is. The rows are
    // looked up on each call, so no pointer to a removed row is kept.
    auto markedRow = [shown] {
        const auto rows = shown->findChildren<QWidget*>(QStringLiteral("destination"));
        for (int index = 0; index < rows.size(); ++index)
            if (rows[index]->findChild<QLabel*>(QStringLiteral("original"))) return index;
        return -1;
    };
    EXPECT_EQ(markedRow(), 2);
    // The remove buttons of all rows share one name; index 2 is the one in the third row.
    shown->findChildren<QPushButton*>(QStringLiteral("remove"))[2]->click();
    testing::drainPostedEvents();
    EXPECT_EQ(shown->choice().destinations, (std::vector{a, b}));
    // Two folders are left, so the last one has index 1. The captions must follow as well: a
    // becomes the copy, b takes the original.
    EXPECT_EQ(markedRow(), 1);
    EXPECT_EQ(texts(*shown, "outcomeCaption"),
              (std::vector<std::string>{"Neue Kopie erstellen unter:", "Original verschieben nach:"}));
}

TEST_F(FilingReviewSheetTest, WhileBusyOrWaitingForTheDecisionSlotEverythingIsInertButNotDuringAScan) {
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({folder("A")}, true, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    advanced(*shown)->setExpanded(true);
    // Collects the buttons by type and not by name, so a button added to the sheet later falls
    // under these checks by itself. The name field is not a button and is added by hand.
    auto controls = [shown] {
        std::vector<QWidget*> all;
        for (QAbstractButton* each : shown->findChildren<QAbstractButton*>()) all.push_back(each);
        all.push_back(nameField(*shown));
        return all;
    };
    auto allInert = [&] {
        for (QWidget* each : controls())
            if (each->isEnabled()) return false;
        return true;
    };

    // A real retry of a waiting item holds busy while it waits for its file.
    LibraryItem waiting = storeReady("wartet.pdf");
    waiting.state = LibraryItemState::waiting;
    // The changed state goes into the store first and reaches the coordinator through the reload,
    // before the retry is asked for.
    library.store->saveItem(waiting);
    reload();
    // The task is kept and only waited for further down, so the checks in between run while the
    // retry is still under way.
    QCoro::Task<> retry = coordinator.retry(waiting);
    ASSERT_TRUE(testing::runEventsUntil([this] { return coordinator.busy(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(allInert());
    // The line shows what the retry says, not what stood there before.
    const std::string retrying = "Wartet auf unver\u00E4nderte Datei f\u00FCr erneute Pr\u00FCfung\u2026";
    // Being busy and showing this text are waited for separately, because the coordinator can be
    // busy before it has set the text.
    ASSERT_TRUE(testing::runEventsUntil([&] { return coordinator.status() == retrying; }, std::chrono::seconds(20)));
    EXPECT_TRUE(shows(*shown, "status"));
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_TRUE(shown->isVisible()) << "Escape does nothing while the sheet is inert";
    // close() is the way a window's own close button takes. It must be refused just like Escape,
    // or the sheet would vanish in the middle of a request.
    shown->close();
    EXPECT_TRUE(shown->isVisible());
    QCoro::waitFor(retry);
    finishOperations();
    EXPECT_TRUE(button(*shown, "cancel")->isEnabled());

    // The item waits for the decision slot while the coordinator is idle.
    ASSERT_TRUE(QCoro::waitFor(coordinator.waitForDecisionSlot(item.id)));
    // The coordinator is not busy, so only the pending decision can be what holds the controls.
    EXPECT_FALSE(coordinator.busy());
    EXPECT_TRUE(allInert());
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_TRUE(shown->isVisible());
    // Gives back the slot taken above. The main button is checked with no events drained in
    // between, so the sheet has to react to the release at once.
    coordinator.releaseDecisionSlot(item.id);
    EXPECT_TRUE(button(*shown, "primary")->isEnabled());

    // A scan pass held on the worker leaves the sheet usable.
    watch("Neu", LibraryRootRole::inbox);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the scan is started.
    std::ofstream(disk / "Neu/scan.pdf") << "%PDF-1.4\n%%EOF\n";
    ASSERT_TRUE(holdScan());
    // Both must hold together: a coordinator that is busy without scanning would lock the sheet,
    // as the retry above did.
    ASSERT_TRUE(coordinator.busy() && coordinator.isScanning());
    for (QWidget* each : controls()) EXPECT_TRUE(each->isEnabled()) << each->objectName().toStdString();
    EXPECT_TRUE(shows(*shown, "status")) << "the status shows while the coordinator works";
    releaseScan();
    finishOperations();

    // Idle with its summary, the status line is gone.
    access.setStatus("1 zu pr\u00FCfen \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    // The summary here has no part about waiting items and a longer ending than the one in the
    // rules tests. The line is thus recognised by its form and not by one fixed text.
    EXPECT_FALSE(shows(*shown, "status"));
    access.setStatus("Jetzt gepr\u00FCft");
    EXPECT_TRUE(shows(*shown, "status"));
    // The same key was refused twice above; now nothing holds the sheet and it closes.
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_FALSE(shown->isVisible()) << "Escape is Abbrechen";
    EXPECT_FALSE(window.editing().has_value());
}

TEST_F(FilingReviewSheetTest, WithoutFingerprintOrPermissionTheSheetSaysSoAndLocksOnlyThat) {
    LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({folder("A")}, true, false));
    // Removed from the local record alone, which is what the sheet is opened with.
    item.fingerprint.reset();
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shows(*shown, "notReady"));
    EXPECT_EQ(label(*shown, "notReady")->text(),
              QStringLiteral("Die Datei ist noch nicht zur Ablage bereit. Bitte erneut pr\u00FCfen."));
    EXPECT_TRUE(isOrange(label(*shown, "notReady")));
    // A missing fingerprint stops the filing only. Saving the proposal and changing the choice
    // stay possible.
    EXPECT_FALSE(button(*shown, "primary")->isEnabled());
    EXPECT_TRUE(button(*shown, "saveLater")->isEnabled());
    EXPECT_TRUE(toggle(*shown, "keepOriginal")->isEnabled());
    shown->reject();

    // A folder that allows no changes: the keep switch stays where it is.
    LibraryRoot locked = watch("Gesperrt", LibraryRootRole::inbox);
    // Tries both positions, because a locked switch could also be forced to one value. It must
    // show what the proposal says.
    for (const bool keep : {true, false}) {
        const LibraryItem inLocked = storeReady(keep ? "behalten.pdf" : "verschieben.pdf", LibraryFilingProposal({folder("A")}, keep, false), locked);
        // Makes sure the folder really refuses changes, or the locked switch below would prove
        // nothing.
        ASSERT_FALSE(coordinator.canModify(inLocked));
        shown = open(inLocked);
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(toggle(*shown, "keepOriginal")->isEnabled());
        EXPECT_EQ(toggle(*shown, "keepOriginal")->isChecked(), keep);
        EXPECT_FALSE(shows(*shown, "notReady"));
        EXPECT_TRUE(button(*shown, "primary")->isEnabled());
        shown->reject();
    }
}

TEST_F(FilingReviewSheetTest, AMoveIntoOneFolderSavesWithoutCompressionAndCloses) {
    const auto target = folder("A");
    // Starts with the original kept and compression on, so that the switch to a move takes
    // compression away without anyone touching its own switch.
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({target}, true, true));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    // Opens the options by a click on their header, as a user does, where other tests expand them
    // directly.
    advanced(*shown)->header()->click();
    EXPECT_TRUE(toggle(*shown, "compress")->isChecked());
    EXPECT_TRUE(toggle(*shown, "compress")->isEnabled());
    EXPECT_TRUE(shows(*shown, "compressedCopies"));
    EXPECT_FALSE(shows(*shown, "compressionHint"));

    toggle(*shown, "keepOriginal")->click();
    // With one folder and no original kept there is no copy left to compress, so the switch is
    // locked and the hint names the two ways out.
    EXPECT_FALSE(toggle(*shown, "compress")->isEnabled());
    EXPECT_TRUE(toggle(*shown, "compress")->isChecked()) << "the switch keeps its value";
    ASSERT_TRUE(shows(*shown, "compressionHint"));
    EXPECT_EQ(label(*shown, "compressionHint")->text(),
              QStringLiteral("Zum Komprimieren eine Kopie erstellen: Original behalten oder ein weiteres Ziel "
                             "hinzuf\u00FCgen."));
    EXPECT_FALSE(shows(*shown, "compressedCopies"));
    EXPECT_EQ(button(*shown, "primary")->text(), QStringLiteral("Datei verschieben"));
    EXPECT_EQ(texts(*shown, "outcomeCaption"), std::vector<std::string>{"Original verschieben nach:"});

    button(*shown, "saveLater")->click();
    finishOperations();
    EXPECT_EQ(coordinator.status(), "Ablagevorschlag gespeichert. Dateien unver\u00E4ndert.");
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(window.editing().has_value());
    // Read back from the database file itself.
    const auto stored = storedItem(item.id);
    ASSERT_TRUE(stored && stored->filingProposal);
    EXPECT_FALSE(stored->filingProposal->retainSource);
    // The switch in the sheet still says yes, but the proposal stores what takes effect: for a
    // move into one folder that is no compression.
    EXPECT_FALSE(stored->filingProposal->compressionOptIn);
    EXPECT_EQ(stored->filingProposal->destinations, std::vector{target});
    EXPECT_TRUE(std::filesystem::exists(item.sourceURL.path())) << "saving files nothing";
}

TEST_F(FilingReviewSheetTest, PDFAnsehenOpensTheSourceThroughTheDesktop) {
    const LibraryItem item = storeReady("rechnung.pdf");
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    button(*shown, "openPDF")->click();
    // The desktop lists what it was asked to open and to reveal. The PDF itself must be opened,
    // not shown in its folder.
    EXPECT_EQ(desktop->opened, std::vector{item.sourceURL});
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(FilingReviewSheetTest, WithoutAProgramForPDFsTheStatusLineSaysSo) {
    const LibraryItem item = storeReady("rechnung.pdf");
    // The desktop now declines the request, which must end in a message and not pass in silence.
    desktop->takesRequests = false;
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    button(*shown, "openPDF")->click();
    const std::string said = "Keine Anwendung zum \u00D6ffnen gefunden: " + item.sourceURL.path();
    EXPECT_EQ(coordinator.status(), said);
    // Checks the coordinator's status and the label in the sheet separately, since the text has to
    // travel from one to the other.
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("status"))->text().toStdString(), said);
}

// The file went after the sheet opened: "PDF ansehen" names it as gone,
// not as a file without a program.
TEST_F(FilingReviewSheetTest, PDFAnsehenForAFileThatIsGoneSaysSo) {
    // The name has an umlaut and a space. The message below must show both as they are and not in
    // the escaped form of a URL.
    const LibraryItem item = storeReady("M\u00E4rz Rechnung.pdf");
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    std::filesystem::remove(item.sourceURL.path());
    button(*shown, "openPDF")->click();
    const std::string said = "Die Datei \u201EM\u00E4rz Rechnung.pdf\u201C ist nicht mehr vorhanden.";
    EXPECT_EQ(coordinator.status(), said);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("status"))->text().toStdString(), said);
    // The missing file is noticed before the desktop is asked, so no request reaches it.
    EXPECT_TRUE(desktop->opened.empty());
}

TEST_F(FilingReviewSheetTest, TheButtonsKeepTheirPlaceAndStayInSightAtTheSmallestWindow) {
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({folder("A")}, true, false));
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        SCOPED_TRACE(size.height());
        window.resize(size);
        // Set before the sheet opens, so that the first positions are measured with the status
        // line hidden.
        access.setStatus("1 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
        ui::FilingReviewSheet* shown = open(item);
        ASSERT_NE(shown, nullptr);
        // Positions are read only after the window has been exposed, when its layout is in place.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown));
        EXPECT_LE(shown->height(), std::min(720, size.height()));
        auto* status = shown->findChild<QLabel*>(QStringLiteral("status"));
        ASSERT_FALSE(status->isVisible()) << "the idle summary is not shown";
        std::vector<QPoint> before;
        for (const char* name : {"cancel", "saveLater", "primary"}) {
            QPushButton* control = button(*shown, name);
            // The position is taken relative to the sheet, so neither the nesting of the button
            // nor the place of the window on the screen matters.
            before.push_back(control->mapTo(shown, QPoint(0, 0)));
            // Top plus height is the lower edge of the button; it may touch the end of the sheet
            // but not pass it.
            EXPECT_LE(before.back().y() + control->height(), shown->height()) << name << " lies below the sheet";
        }

        // Two lines of an outcome, then none again: nothing moves.
        for (const char* line : {"Nicht gespeichert: Der Zielordner ist schreibgesch\u00FCtzt. Bitte einen anderen "
                                 "Ordner w\u00E4hlen oder die Rechte des Ordners pr\u00FCfen, bevor du es erneut "
                                 "versuchst.",
                                 "1 zu pr\u00FCfen \u00B7 0 warten"}) {
            access.setStatus(line);
            testing::drainPostedEvents();
            std::vector<QPoint> after;
            for (const char* name : {"cancel", "saveLater", "primary"})
                after.push_back(button(*shown, name)->mapTo(shown, QPoint(0, 0)));
            // The positions must match exactly, so the room for the status line has to stay
            // reserved while the line is hidden.
            EXPECT_EQ(after, before) << line;
            // Derives the expected visibility from the text: a line with "zu prüfen ·" is the
            // summary and hides. The long message also contains "prüfen", but followed by a comma,
            // so it shows.
            EXPECT_EQ(status->isVisible(), std::string(line).find("zu pr\u00FCfen \u00B7") == std::string::npos);
        }
        // Closes the sheet from the window's side, by clearing what it edits, and not through the
        // sheet's own reject.
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();
    }
}

TEST_F(FilingReviewSheetTest, TheProfileDraftNeedsFoldersAndAWatchedFolder) {
    LibraryItem loose = storeReady("rechnung.pdf", LibraryFilingProposal({folder("A")}, true, false));
    // Without a root the item belongs to no watched folder. Only the local record is changed.
    loose.rootID.reset();
    ui::FilingReviewSheet* shown = open(loose);
    ASSERT_NE(shown, nullptr);
    advanced(*shown)->setExpanded(true);
    EXPECT_FALSE(button(*shown, "rememberProfile")->isEnabled());
    ASSERT_TRUE(shows(*shown, "noFolderHint"));
    EXPECT_EQ(label(*shown, "noFolderHint")->text(),
              QStringLiteral("F\u00FCr wiederkehrende Ablagen zuerst den Quellordner unter \u201A\u00DCberwachte "
                             "Ordner\u2018 hinzuf\u00FCgen. F\u00FCr diese einzelne PDF ist das nicht n\u00F6tig."));
    EXPECT_TRUE(button(*shown, "primary")->isEnabled()) << "filing does not need a watched folder";
    shown->reject();

    // The opposite case: this item keeps its watched folder but has no destination. The button is
    // off again, but for another reason, so the hint about the watched folder must stay away.
    const LibraryItem none = storeReady("ohne.pdf");
    shown = open(none);
    ASSERT_NE(shown, nullptr);
    advanced(*shown)->setExpanded(true);
    EXPECT_FALSE(button(*shown, "rememberProfile")->isEnabled());
    EXPECT_FALSE(shows(*shown, "noFolderHint"));
}

TEST_F(FilingReviewSheetTest, TheNestedProfileSheetOpensOverTheReviewAndReturnsToItUnchanged) {
    const auto a = folder("A");
    const auto b = folder("B");
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({a}, true, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    // From here the choice leaves the proposal in each of its parts: a second folder, another name
    // and both switches. If the sheet fell back to the proposal on return, the comparisons below
    // would notice it for each part.
    choose(*shown, b);
    nameField(*shown)->setText(QStringLiteral("2024-03-05 - Hetzner Cloud.pdf"));
    toggle(*shown, "keepOriginal")->click();
    advanced(*shown)->setExpanded(true);
    // With the original moving, compression can be switched on only because b was added first;
    // with a alone the switch would be locked.
    toggle(*shown, "compress")->click();
    // A copy by value, so later changes in the sheet do not reach it.
    const ui::filing_review::ReviewChoice before = shown->choice();

    // The window's panels register with the application's gate.
    ui::VaderuzuzeUpdates& gate = ui::VaderuzuzeUpdates::shared();
    // The gate is one object for the whole process and outlives this test. The coordinator is
    // therefore taken out again at the end, or the gate would keep a pointer to one that is gone.
    gate.setCoordinator(&coordinator);
    button(*shown, "rememberProfile")->click();
    ASSERT_TRUE(testing::runEventsUntil([shown] { return shown->profileSheet() != nullptr; }, std::chrono::seconds(10)));
    finishOperations();
    ui::FilingProfileSheet* nested = shown->profileSheet();
    ASSERT_TRUE(shown->profileSeed().has_value());
    EXPECT_EQ(nested->seed().id, shown->profileSeed()->id);
    EXPECT_EQ(nested->parentWidget(), shown);
    // Window modality keeps the user's input from the review underneath, so its choice cannot be
    // altered while the draft is open.
    EXPECT_EQ(nested->windowModality(), Qt::WindowModal);
    EXPECT_EQ(nested->size(), QSize(760, 680));
    EXPECT_TRUE(nested->isVisible());
    std::vector<support::FileURL> seeded;
    for (const auto& destination : shown->profileSeed()->approvedDestinations) seeded.push_back(destination.url);
    // The draft takes the folders from the sheet as it stands, in their order. The proposal knew
    // only a; b was added by hand.
    EXPECT_EQ(seeded, (std::vector{a, b}));
    // The panel shows the draft as a new confirmed profile.
    EXPECT_TRUE(nested->panel().seeded());
    EXPECT_TRUE(nested->panel().isVisible());
    // The heading is looked for by its visible text: one matching label that shows is enough,
    // whatever its object name.
    bool titled = false;
    for (QLabel* each : nested->findChildren<QLabel*>())
        titled |= each->isVisibleTo(nested) && each->text() == QStringLiteral("Best\u00E4tigtes Filing-Profil");
    EXPECT_TRUE(titled);
    // The open sheet is named before the open panel.
    EXPECT_TRUE(gate.openEditors().count(nested->panel().updaterEditorID()));
    EXPECT_EQ(gate.blockReason(), std::optional<std::string>(ui::VaderuzuzeUpdates::kSheetOpen));

    // Escape there is "Zurück zur Ablage": only the nested sheet closes.
    QTest::keyClick(nested, Qt::Key_Escape);
    // Checked without draining events: the review lets go of the nested sheet and of its seed as
    // soon as the key has been handled.
    EXPECT_EQ(shown->profileSheet(), nullptr);
    EXPECT_FALSE(shown->profileSeed().has_value());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->choice().name, before.name);
    EXPECT_EQ(shown->choice().destinations, before.destinations);
    EXPECT_EQ(shown->choice().retainSource, before.retainSource);
    EXPECT_EQ(shown->choice().compress, before.compress);
    // The field is compared as well as the choice, because the text on show could differ from the
    // name the sheet has kept.
    EXPECT_EQ(nameField(*shown)->text().toStdString(), before.name);

    // Again, closed by its button.
    button(*shown, "rememberProfile")->click();
    ASSERT_TRUE(testing::runEventsUntil([shown] { return shown->profileSheet() != nullptr; }, std::chrono::seconds(10)));
    finishOperations();
    // The id is copied out before the click, since the panel cannot be asked for it once its sheet
    // has closed.
    const support::UUID panel = shown->profileSheet()->panel().updaterEditorID();
    button(*shown->profileSheet(), "backToFiling")->click();
    EXPECT_EQ(shown->profileSheet(), nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->choice().destinations, before.destinations);
    // The gate's list is read only after the posted events have run, unlike the sheet's pointer,
    // which is checked right after the click.
    testing::drainPostedEvents();
    EXPECT_FALSE(gate.openEditors().count(panel)) << "a closed panel holds nothing back";
    gate.setCoordinator(nullptr);
}

TEST_F(FilingReviewSheetTest, ASheetClosedBeforeItsRequestEndsLeavesTheRequestToFinishAlone) {
    const auto target = folder("A");
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({target}, true, false));
    ui::FilingReviewSheet* shown = open(item);
    ASSERT_NE(shown, nullptr);
    advanced(*shown)->setExpanded(true);
    // The draft is asked for, and the sheet goes before it is answered.
    button(*shown, "rememberProfile")->click();
    // The test lets no events run between the click and this call, so the sheet closes while its
    // request is still open. The answer then arrives with no sheet to show it and must not open a
    // nested one.
    shown->reject();
    finishOperations();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(window.findChildren<ui::FilingProfileSheet*>().isEmpty()) << "no nested sheet without its review";

    // The same for a filing: it completes, and nothing is left to close.
    shown = open(coordinator.items()[0]);
    ASSERT_NE(shown, nullptr);
    button(*shown, "primary")->click();
    shown->reject();
    finishOperations();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(window.editing().has_value());
    // Closing the sheet is not a way to cancel: the filing already asked for runs to its end, and
    // the copy stands in the target folder.
    EXPECT_EQ(storedItem(item.id)->state, LibraryItemState::completed);
    EXPECT_TRUE(std::filesystem::exists(target.path() + "/2024-03-05 - Hetzner.pdf"));
}

}  // namespace
}  // namespace vaderuzuze
