// The comparison row as the user sees and reaches it: its two
// arrangements, its status line's height, plain texts whatever a file is
// called, every German text, and the keyboard alone.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "filing_comparison_row_fixture.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "shown_tool_tip.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::runEventsFor;
using testing::runEventsUntil;
using testing::FilingComparisonRowTest;

// Adds a collector of visible texts to the fixture, so that a test can compare what whole rows say
// with a fixed list.
class FilingComparisonScreen : public FilingComparisonRowTest {
protected:
    // Every text the row's widgets show or tell: labels, buttons, menu
    // entries, tool tips, accessible names and descriptions.
    static QSet<QString> shownTexts(const QWidget& row) {
        QSet<QString> texts;
        // Hidden labels are left out, and visibility is asked relative to the row, so the
        // collection also works for a row that was never shown itself.
        for (const QLabel* shown : row.findChildren<QLabel*>())
            if (shown->isVisibleTo(&row)) texts << shown->text() << shown->toolTip() << shown->accessibleName();
        for (const QAbstractButton* button : row.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&row))
                texts << button->text() << button->toolTip() << button->accessibleName()
                      << button->accessibleDescription();
        // Menu entries are actions rather than child labels or buttons, so the two searches above
        // miss them and they are read from the menu directly.
        for (const QAction* action : ui::RowMenu::of(menuButton(row))->actions()) texts << action->text();
        // Widgets without a tool tip or accessible name add an empty string, which is no text of
        // the screen.
        texts.remove(QString());
        return texts;
    }
};

TEST_F(FilingComparisonScreen, TheWideArrangementStartsAtItsThreshold) {
    // Margins, columns and gaps from left to right add up to 817 pixels. Spelling out the sum
    // makes the test fail when one part changes without the threshold following.
    EXPECT_EQ(ui::FilingComparisonRow::wideArrangementWidth(), 22 + 260 + 24 + 16 + 24 + 300 + 24 + 125 + 22);
    ui::FilingComparisonRow& row = checkedRow(storeItem("a.pdf", LibraryFilingProposal({folder("A")}, true, false)));
    row.show();
    const int threshold = ui::FilingComparisonRow::wideArrangementWidth();
    // Exactly at the threshold the row must already be wide, and one pixel less must stack it. At
    // 817 the arrow shows, at 816 it is gone. Events are processed after each resize so that the
    // layout has run before positions are read.
    row.resize(threshold, 400);
    QApplication::processEvents();
    EXPECT_TRUE(row.isWide());
    EXPECT_TRUE(row.findChild<QLabel*>(QStringLiteral("arrow"))->isVisible());
    const QWidget* accept = button(row, "accept");
    const QWidget* pdf = button(row, "openPDF");
    EXPECT_EQ(accept->parentWidget()->width(), 125);
    // Positions are mapped into the row because the buttons and labels may sit in different parent
    // widgets, whose own coordinates cannot be compared.
    EXPECT_LT(pdf->mapTo(&row, QPoint()).x(), accept->mapTo(&row, QPoint()).x());
    EXPECT_LT(accept->mapTo(&row, QPoint()).y(), label(row, "status")->mapTo(&row, QPoint()).y());

    row.resize(threshold - 1, 400);
    QApplication::processEvents();
    EXPECT_FALSE(row.isWide());
    EXPECT_FALSE(row.findChild<QLabel*>(QStringLiteral("arrow"))->isVisible());
    // Stacked: the proposal below the current file, the actions below both.
    EXPECT_GT(label(row, "proposedName")->mapTo(&row, QPoint()).y(), pdf->mapTo(&row, QPoint()).y());
    EXPECT_GT(accept->mapTo(&row, QPoint()).y(), button(row, "move")->mapTo(&row, QPoint()).y());
    // The stacked row must be able to shrink to 600 pixels, the width at which the narrow
    // arrangement is also photographed.
    EXPECT_LE(row.minimumSizeHint().width(), 600);

    // Going back to the threshold shows that the switch works in both directions and does not
    // stick once the row was stacked.
    row.resize(threshold, 400);
    QApplication::processEvents();
    EXPECT_TRUE(row.isWide());
}

// The folder button cannot shrink: at every wide width its whole label
// stays visible, however little the proposal column would otherwise get.
TEST_F(FilingComparisonScreen, TheFolderButtonIsNeverCutInTheWideArrangement) {
    // An item without a proposal has no destination, and that is the case in which the folder
    // button appears.
    ui::FilingComparisonRow& row = checkedRow(storeItem("o.pdf", std::nullopt));
    row.show();
    const QWidget* chooseFolder = button(row, "chooseFolder");
    ASSERT_FALSE(chooseFolder->isHidden());
    // Starts at 817 and steps by 20, so the last width tried is 1297. The narrowest widths matter
    // most, since there the proposal column has the least room to spare.
    for (int width = ui::FilingComparisonRow::wideArrangementWidth(); width <= 1300; width += 20) {
        row.resize(width, 420);
        QApplication::processEvents();
        if (!row.isWide()) continue;
        EXPECT_GE(chooseFolder->width(), chooseFolder->sizeHint().width()) << width;
        // The right edge of the button is its own x plus its width, mapped into the row. It may
        // touch the column that holds the accept button but must not run under it.
        EXPECT_LE(chooseFolder->mapTo(&row, QPoint(chooseFolder->width(), 0)).x(),
                  button(row, "accept")->parentWidget()->mapTo(&row, QPoint()).x())
            << width;
    }
}

// A name without blanks, wider than the column: it holds the row no wider
// than the window gives it, ends its second line in "…" and keeps the
// whole name as its tool tip.
TEST_F(FilingComparisonScreen, ALongNameWithoutBlanksEndsInAnEllipsisInsideTheRow) {
    const std::string name = "Beitragsrechnung_2024_Kraftfahrzeughaftpflicht_Vollkasko_Schutzbrief_"
                             "Versicherungssteuer_Jahresabrechnung_Nachtrag_Beitragsanpassung.pdf";
    LibraryItem item = storeItem(name, LibraryFilingProposal({folder("A")}, true, false));
    // The proposed name is the file name with 13 more characters in front, and those contain
    // blanks. The pair therefore covers a name without a possible break and one that can break
    // near its start.
    item.proposedName = "2024-03-05 - " + name;
    library.store->saveItem(item);
    reload();
    ui::FilingComparisonRow& row = checkedRow(item);
    row.show();
    // Covers both arrangements, wide at 817 pixels and stacked at 600, since the name columns get
    // different widths in each.
    for (const int width : {ui::FilingComparisonRow::wideArrangementWidth(), 600}) {
        SCOPED_TRACE(width);
        row.resize(width, 600);
        QApplication::processEvents();
        // A label that demanded the full width of an unbroken name would push this minimum beyond
        // the window.
        EXPECT_LE(row.minimumSizeHint().width(), width);
        for (const char* shown : {"fileName", "proposedName"}) {
            auto* label = row.findChild<ui::ClampedLabel*>(QString::fromLatin1(shown));
            ASSERT_NE(label, nullptr) << shown;
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << shown << ": " << label->text().toStdString();
            // Measures what follows the last blank of the shown text, so the part that ends in the
            // ellipsis must fit between the label's margins.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text().section(QLatin1Char(' '), -1)),
                      label->contentsRect().width())
                << shown << ": its last line runs past the label";
            EXPECT_LE(label->mapTo(&row, QPoint(label->width(), 0)).x(), row.width()) << shown;
            // Two line spacings plus the label's own margins, with two pixels of tolerance for
            // rounding. A third line would exceed this clearly.
            EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() + label->contentsMargins().top() +
                                           label->contentsMargins().bottom() + 2)
                << shown;
            EXPECT_EQ(testing::shownToolTip(label->toolTip()), label->fullText()) << shown;
        }
        // The shortened text is for display alone: the label still has to hold the complete name,
        // without a character lost at the break.
        EXPECT_EQ(row.findChild<ui::ClampedLabel*>(QStringLiteral("fileName"))->fullText().toStdString(), name);
        EXPECT_EQ(row.findChild<ui::ClampedLabel*>(QStringLiteral("proposedName"))->fullText().toStdString(),
                  item.proposedName);
    }
}

TEST_F(FilingComparisonScreen, TheStatusLineKeepsTwoLinesBlankOrNot) {
    const support::FileURL a = folder("A");
    ui::FilingComparisonRow& blank = checkedRow(storeItem("b.pdf", LibraryFilingProposal({a}, true, false)));
    // Made without waiting, and no events run before the texts are compared, so this row still
    // shows its running check beside one whose check has ended.
    ui::FilingComparisonRow& busy = makeRow(storeItem("c.pdf", LibraryFilingProposal({a}, true, false)));
    const QLabel* empty = label(blank, "status");
    const QLabel* checking = label(busy, "status");
    // A finished check without a problem leaves one blank rather than an empty text.
    EXPECT_EQ(empty->text(), QStringLiteral(" "));
    EXPECT_EQ(checking->text().toStdString(), "Ziel wird gepr\u00FCft\u2026");
    // Two lines as a text in its font stacks them (up to a pixel a line
    // more than the font's line spacing), with the room above the first for
    // the dots of an umlaut and below the last for the underscores.
    QTextDocument twoLines;
    twoLines.setDefaultFont(empty->font());
    twoLines.setDocumentMargin(0);
    twoLines.setPlainText(QStringLiteral("x\nx"));
    // The document reports a fractional height. It is rounded up, because a label has whole pixels
    // and rounding down could cut the second line.
    const int stacked = static_cast<int>(std::ceil(twoLines.size().height()));
    EXPECT_GE(empty->contentsRect().height(), stacked);
    EXPECT_LE(empty->contentsRect().height(), stacked + 1);
    // Equal heights with and without a message mean that the content below does not jump when a
    // check starts or ends.
    EXPECT_EQ(checking->height(), empty->height());
    EXPECT_EQ(empty->toolTip(), QString());
    EXPECT_EQ(empty->accessibleName(), QString());
    // Lets the second row's check end before the test returns and the fixture takes its rows and
    // folders down.
    ASSERT_TRUE(runEventsUntil([&busy] { return !busy.checkingTarget(); }, 10s));
}

TEST_F(FilingComparisonScreen, NamesFoldersAndReasonsShowLiterally) {
    // A slash cannot stand in a name: U+2215 closes the tags instead, and
    // Qt still takes the names for markup.
    const std::string folderName = "<i>d<\u2215i>";
    const LibraryRoot marked = watch(folderName, LibraryRootRole::inbox);
    const std::string name = "<b>x<\u2215b>.pdf";
    // Guards the test itself: if Qt did not take this name for markup, a label that guesses its
    // format would show it literally too and the checks below would prove nothing.
    ASSERT_TRUE(Qt::mightBeRichText(QString::fromStdString(name)));
    LibraryItem item = storeItem(name, LibraryFilingProposal({folder(folderName)}, true, false), marked);
    // The reason mixes an image tag, a bold tag and an entity. Shown literally, the entity must
    // still read as five characters and not as a single ampersand.
    item.reason = "<img src=x> <b>fett</b> &amp;";
    // U+202E turns the direction of the text after it, so a name can look as if it ended
    // differently. The label has to keep the character, which the comparison with the stored name
    // below confirms.
    item.proposedName = "Rechnung \u202Efdp.exe.pdf";
    library.store->saveItem(item);
    reload();
    ui::FilingComparisonRow& row = checkedRow(item);

    // The plain text format is demanded of each label, so one added to the row later is covered
    // without a change here.
    for (const QLabel* shown : row.findChildren<QLabel*>()) EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(label(row, "fileName")), name);
    EXPECT_EQ(text(label(row, "folder")), marked.url.path());
    EXPECT_EQ(text(label(row, "reason")), item.reason);
    EXPECT_EQ(text(label(row, "proposedName")), item.proposedName);
    EXPECT_EQ(text(row.findChild<QLabel*>(QStringLiteral("destinationPath"))), disk / folderName);
    // The target problem quotes nothing, but the status tool tip is escaped
    // whatever it holds.
    const QLabel* status = label(row, "status");
    // The accessible name holds the message as plain text. Once the tool tip is read as the user
    // sees it, both must be the same.
    EXPECT_EQ(testing::shownToolTip(status->toolTip()), status->accessibleName());
    // Fails for a tool tip that Qt would render as markup and that carries the bold tag of the
    // file name unescaped.
    for (const QAbstractButton* shown : row.findChildren<QAbstractButton*>())
        EXPECT_FALSE(Qt::mightBeRichText(shown->toolTip()) && shown->toolTip().contains(QStringLiteral("<b>")));
}

// Collects the texts of several rows and compares them with the list in both directions, so a
// changed wording fails once as an undesigned text and once as a text never shown. A new text in
// the row needs an entry here and a row that shows it.
TEST_F(FilingComparisonScreen, EveryGermanTextIsTheDesignedOne) {
    const QSet<QString> designed{
        QStringLiteral("Aktuell"),
        QStringLiteral("Vorschlag"),
        QStringLiteral("PDF ansehen"),
        QStringLiteral("Ablageort noch nicht eindeutig \u00B7 Ordner w\u00E4hlen\u2026"),
        QStringLiteral("Kopie erstellen"),
        QStringLiteral("Verschieben"),
        QStringLiteral("Akzeptieren"),
        QStringLiteral("\u00C4ndern\u2026"),
        QStringLiteral("Weitere Aktionen"),
        QStringLiteral("Text lokal erkennen"),
        QStringLiteral("KI-Vorschlag anfordern"),
        QStringLiteral("Ignorieren"),
        QStringLiteral("Ausgew\u00E4hlt"),
        QStringLiteral("Kopie hier erstellen:"),
        QStringLiteral("Original hierhin verschieben:"),
        QStringLiteral("Original bleibt am bisherigen Ort."),
        QStringLiteral("Original wird unter dem vorgeschlagenen Namen am Ziel abgelegt."),
        QStringLiteral("Original gesch\u00FCtzt \u00B7 Verschieben unter \u00DCberwachte Ordner freigeben."),
        QStringLiteral("Komprimierung der Kopien pr\u00FCfen"),
        QStringLiteral("Ziel wird gepr\u00FCft\u2026"),
        QStringLiteral("Original ist gesch\u00FCtzt \u00B7 bitte Kopie w\u00E4hlen"),
        QStringLiteral("Vorschlag unvollst\u00E4ndig"),
        QStringLiteral("Kopie erstellen \u00B7 Original behalten"),
        QStringLiteral("Kopie erstellen \u00B7 Original behalten \u00B7 Komprimierung pr\u00FCfen"),
        QStringLiteral("Original verschieben"),
        QStringLiteral("Kopien erstellen und Original verschieben \u00B7 Komprimierung der Kopien pr\u00FCfen"),
        QStringLiteral("Ziel konnte nicht gepr\u00FCft werden. Bitte erneut versuchen."),
    };
    // Watched without allowing changes, unlike the inbox of the fixture. The row with the
    // protected source needs it.
    const LibraryRoot locked = watch("Geschuetzt", LibraryRootRole::inbox);
    const support::FileURL a = folder("A");
    const support::FileURL b = folder("B");
    // Rows that between them show every text: no folder; keep two with
    // compression; move into two with compression from a protected folder;
    // move into one; a failing check still running.
    std::vector<ui::FilingComparisonRow*> shown{
        &checkedRow(storeItem("a.pdf", std::nullopt)),
        &checkedRow(storeItem("b.pdf", LibraryFilingProposal({a, b}, true, true))),
        &checkedRow(storeItem("c.pdf", LibraryFilingProposal({a, b}, false, true), locked)),
        &checkedRow(storeItem("d.pdf", LibraryFilingProposal({a}, false, false))),
    };
    // Set after the first four rows were made, so they keep the default check. The next row waits
    // until this failure was reported, while the last is read before its own result can arrive.
    checkTarget = [](const ui::TargetCheckInput&) -> std::optional<std::string> { throw std::runtime_error("x"); };
    shown.push_back(&checkedRow(storeItem("e.pdf", LibraryFilingProposal({a}, true, false))));
    shown.push_back(&makeRow(storeItem("f.pdf", LibraryFilingProposal({a}, true, false))));

    QSet<QString> texts;
    for (ui::FilingComparisonRow* row : shown) {
        for (const QString& one : shownTexts(*row)) {
            // Data of the item (names, paths, reasons) is not a text of the screen.
            const std::string plain = one.toStdString();
            // Skips what comes from the stored items: paths below the test folder, file names, the
            // reason that storeItem writes, and the single blank of an idle status line.
            if (plain.find(disk.path()) != std::string::npos || plain.find(".pdf") != std::string::npos ||
                plain.rfind("Rechnungsdatum", 0) == 0 || plain == " ")
                continue;
            texts << one;
        }
    }
    // The first loop finds texts that nobody designed, the second finds designed texts that no row
    // shows. Either loop alone would let the list and the screen drift apart.
    for (const QString& one : texts) EXPECT_TRUE(designed.contains(one)) << one.toStdString();
    for (const QString& one : designed) EXPECT_TRUE(texts.contains(one)) << "never shown: " << one.toStdString();
    ASSERT_TRUE(runEventsUntil([&] { return !shown.back()->checkingTarget(); }, 10s));
}

class FilingComparisonKeyboard : public FilingComparisonRowTest {
protected:
    // A window holding the row, active, so that focus and keys work.
    void showActive(ui::FilingComparisonRow& row) {
        row.resize(1000, 420);
        row.show();
        // Key presses go to the focused widget, and a widget gets focus only in an active window,
        // so the row is activated and the wait must succeed first.
        QApplication::setActiveWindow(&row);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&row));
    }

    std::vector<QString> tabWalk(ui::FilingComparisonRow& row, int presses) {
        std::vector<QString> names;
        // Starts at the button that opens the PDF and notes the focused control before each Tab.
        // Six presses therefore give six names, the starting button included, and the last press
        // moves on from the sixth without recording where it lands.
        button(row, "openPDF")->setFocus();
        for (int press = 0; press < presses; ++press) {
            names.push_back(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return names;
    }
};

TEST_F(FilingComparisonKeyboard, TabWalksTheControlsInScreenOrder) {
    ui::FilingComparisonRow& open = checkedRow(storeItem("o.pdf", std::nullopt));
    showActive(open);
    // Without a destination the folder button joins the walk and the accept button is missing,
    // because it is disabled and Tab passes over disabled widgets. The second row below shows the
    // reverse.
    EXPECT_EQ(tabWalk(open, 6), (std::vector<QString>{"openPDF", "chooseFolder", "copy", "move", "edit",
                                                       "moreActions"}));
    // Hidden first, so that the next row can become the active window and receive the keys.
    open.hide();

    ui::FilingComparisonRow& ready = checkedRow(storeItem("r.pdf", LibraryFilingProposal({folder("A")}, true, false)));
    showActive(ready);
    EXPECT_EQ(tabWalk(ready, 6),
              (std::vector<QString>{"openPDF", "copy", "move", "accept", "edit", "moreActions"}));
}

TEST_F(FilingComparisonKeyboard, SpaceActivatesEnterFiresNothingAndTheMenuAnswersKeys) {
    const support::FileURL a = folder("A");
    const LibraryItem item = storeItem("r.pdf", LibraryFilingProposal({a}, true, false));
    ui::FilingComparisonRow& row = checkedRow(item);
    showActive(row);

    // A stored decision would start a reload. An unchanged count after the loop therefore shows
    // that neither Return nor Enter changed the item.
    const int reloads = access.reloadsStarted();
    for (const char* name : {"openPDF", "copy", "move", "accept", "edit"}) {
        button(row, name)->setFocus();
        // Return is the main key and Enter the one on the number pad. Qt tells them apart, so both
        // are tried.
        QTest::keyClick(button(row, name), Qt::Key_Return);
        QTest::keyClick(button(row, name), Qt::Key_Enter);
    }
    // Lets queued work finish before the checks. Otherwise an action that was wrongly fired might
    // not have left a trace yet.
    finishOperations();
    EXPECT_TRUE(desktop->opened.empty());
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(access.reloadsStarted(), reloads);

    button(row, "openPDF")->setFocus();
    QTest::keyClick(button(row, "openPDF"), Qt::Key_Space);
    EXPECT_EQ(desktop->opened.size(), 1u);
    QTest::keyClick(button(row, "edit"), Qt::Key_Space);
    EXPECT_EQ(edits, 1);
    QTest::keyClick(button(row, "move"), Qt::Key_Space);
    finishOperations();
    ASSERT_TRUE(storedItem(item.id)->filingProposal);
    // The item began with retainSource true, so false in the store proves that Space on the move
    // button reached the library.
    EXPECT_FALSE(storedItem(item.id)->filingProposal->retainSource);

    // The menu: opened by Space, its last entry chosen with the arrows.
    QToolButton* more = menuButton(row);
    more->setFocus();
    // Queued before Space is pressed, because the open menu may hold the event loop until it
    // closes. The step then runs with the menu on screen and can send it keys.
    QTimer::singleShot(0, [] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr) << "the menu did not open";
        const QAction* last = popup->actions().back();
        // Moves down until the last entry is active, with six steps as the limit, so a menu that
        // never reaches it fails at the next check instead of looping forever.
        for (int step = 0; step < 6 && popup->activeAction() != last; ++step) QTest::keyClick(popup, Qt::Key_Down);
        ASSERT_EQ(popup->activeAction(), last);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::keyClick(more, Qt::Key_Space);
    finishOperations();
    // The last entry ignores the item, so its stored state shows that the key press ran the action
    // and did not merely close the menu.
    EXPECT_EQ(storedItem(item.id)->state, LibraryItemState::ignored);
}

}  // namespace
}  // namespace vaderuzuze
