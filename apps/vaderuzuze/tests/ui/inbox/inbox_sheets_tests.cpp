// The window's four sheets, bound to its state: each is a window-modal
// dialog over the main window, and closing it resets only its binding.
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "inbox_window_fixture.hpp"
#include "ui/inspector/document_inspector.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/connections/gmail_source_view.hpp"
#include "ui/widgets/sheet_presentation.hpp"
#include "ui/inspector/workspace_model.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// Opens the window's sheets by setting its state, then checks the dialog that appears and what
// remains after it is closed. SetUp stores one ready item and reloads, so the tests can take the
// coordinator's first item without looking for it. A table of setters and getters lets a single
// loop treat four bindings alike. Further tests cover the item a sheet holds, the Enter key and a
// sheet's position, the last partly as plain arithmetic without a window.
class InboxSheetsTest : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        inbox = watch("Eingang", LibraryRootRole::inbox);
        storeItem("bereit.pdf", LibraryItemState::ready, inbox, "2024-03-05 - Hetzner.pdf");
        reload();
        window.resize(900, 600);
        window.show();
    }

    // Looks for a visible dialog rather than any dialog, since a closed one may still be a child
    // of the window. Returns null when no sheet is up, so callers assert on the result before
    // using it.
    QDialog* shownSheet() const {
        for (QDialog* dialog : window.findChildren<QDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

    // Pairs the setter of one piece of window state with the check that it is set. Setters that
    // need no item ignore the argument, so all share one signature.
    struct Binding {
        const char* name;
        std::function<void(ui::InboxView&, const document_library::LibraryItem&)> set;
        std::function<bool(const ui::InboxView&)> isSet;
    };
    std::vector<Binding> bindings() const {
        return {
            {"editing", [](auto& view, const auto& item) { view.setEditing(item); },
             [](const auto& view) { return view.editing().has_value(); }},
            {"history", [](auto& view, const auto& item) { view.setHistory(item); },
             [](const auto& view) { return view.history().has_value(); }},
            {"showMail", [](auto& view, const auto&) { view.setShowMail(true); },
             [](const auto& view) { return view.showMail(); }},
            {"showInspector",
             [](auto& view, const auto&) {
                 // The model goes in before the flag, because an inspector shown without one is
                 // just an empty sheet, as a later test checks.
                 view.setInspector(std::make_shared<ui::WorkspaceModel>());
                 view.setShowInspector(true);
             },
             [](const auto& view) { return view.showInspector(); }},
        };
    }
};

TEST_F(InboxSheetsTest, EachBindingPresentsAWindowModalSheetAndClosingResetsOnlyIt) {
    const auto item = coordinator.items()[0];
    for (const Binding& binding : bindings()) {
        // Four bindings closed in two ways make eight rounds on the same window, so each round
        // also depends on the previous one having left nothing open.
        for (const bool byEscape : {true, false}) {
            // Counted before the sheet opens, so that a reload started by opening or by closing
            // would show up in the comparison at the end of the round.
            const int reloads = access.reloadsStarted();
            binding.set(window, item);
            QDialog* sheet = shownSheet();
            ASSERT_NE(sheet, nullptr) << binding.name;
            EXPECT_EQ(sheet->parentWidget(), &window) << binding.name;
            EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << binding.name;
            EXPECT_TRUE(ui::anyWindowShowsSheet()) << binding.name;
            EXPECT_TRUE(binding.isSet(window)) << binding.name;
            // Setting one binding must not set another: with "history" open, "editing", "showMail"
            // and "showInspector" all have to read as unset.
            for (const Binding& other : bindings())
                if (other.name != binding.name) {
                    EXPECT_FALSE(other.isSet(window)) << other.name;
                }

            // Escape arrives as a key press and close() as a close event, and the binding has to
            // be reset either way.
            if (byEscape) QTest::keyClick(sheet, Qt::Key_Escape);
            else sheet->close();
            EXPECT_FALSE(binding.isSet(window)) << binding.name << (byEscape ? " (Escape)" : " (closed)");
            EXPECT_FALSE(ui::anyWindowShowsSheet()) << binding.name;
            EXPECT_EQ(access.reloadsStarted(), reloads) << binding.name;
        }
    }
}

TEST_F(InboxSheetsTest, ASheetKeepsTheItemItWasOpenedWith) {
    // A copy, so that it still carries the old name after the store has been changed.
    const auto opened = coordinator.items()[0];
    window.setEditing(opened);
    auto changed = opened;
    changed.proposedName = "2024-03-05 - Anders.pdf";
    library.store->saveItem(changed);
    reload();
    // Proves that the new name has reached the coordinator. Otherwise the old name in the sheet
    // would say nothing about the sheet keeping its item.
    ASSERT_EQ(coordinator.items()[0].proposedName, "2024-03-05 - Anders.pdf");
    auto* sheet = window.findChild<ui::FilingReviewSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->item().proposedName, "2024-03-05 - Hetzner.pdf");
    // The window's own binding keeps the opened item as well, not only the sheet.
    EXPECT_EQ(window.editing()->proposedName, "2024-03-05 - Hetzner.pdf");
    sheet->reject();
}

TEST_F(InboxSheetsTest, TheInspectorWithoutAModelOpensEmptyAndNoButtonFiresOnEnter) {
    window.setShowInspector(true);
    QDialog* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    // With no model set, a dialog still appears, but it isn't the inspector class, and the
    // recursive search below finds no widget inside it.
    EXPECT_EQ(qobject_cast<ui::DocumentInspector*>(sheet), nullptr);
    EXPECT_TRUE(sheet->findChildren<QWidget*>().isEmpty()) << "an empty sheet";
    sheet->reject();
    EXPECT_FALSE(window.showInspector());

    // A sheet with buttons: Enter presses none of them.
    auto* dialog = new QDialog;
    auto* layout = new QVBoxLayout(dialog);
    // Qt makes push buttons inside a dialog auto-default, so Enter would normally click this one.
    // That makes it a real test of what presentSheet changes.
    auto* first = new QPushButton(QStringLiteral("Akzeptieren"), dialog);
    layout->addWidget(first);
    int pressed = 0;
    QObject::connect(first, &QPushButton::clicked, [&pressed] { ++pressed; });
    bool closed = false;
    // The callback writes to a local by reference, so the dialog has to be closed before this test
    // returns, which the reject below does.
    ui::presentSheet(&window, dialog, [&closed] { closed = true; });
    EXPECT_FALSE(first->autoDefault());
    EXPECT_FALSE(first->isDefault());
    // Sent to the dialog and not to the button, because it is QDialog that passes Enter on to a
    // default button.
    QTest::keyClick(dialog, Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Enter);
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    EXPECT_TRUE(closed);
}

// The window system reports a new sheet outside the screen (as a slow
// window manager does); the sheet goes back onto it, over its window.
TEST_F(InboxSheetsTest, ANewSheetTheWindowSystemPutsOutsideTheScreenComesBack) {
    window.setHistory(coordinator.items().front());
    QDialog* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    // The native window must exist and be on screen before windowHandle() is used to move it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Moves the native window instead of the dialog, so the dialog learns of the position as it
    // would from the window system.
    sheet->windowHandle()->setPosition(-200, -100);
    const QRect screen = sheet->screen()->availableGeometry();
    // The correction arrives through events, hence the wait of up to two seconds. The frame
    // geometry includes the title bar, so that has to be on the screen too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(sheet->frameGeometry()); }, 2000))
        << sheet->frameGeometry().x() << "," << sheet->frameGeometry().y();
}

// A frame the window manager put outside the screen goes back over its
// window, and never with its title bar off the screen.
TEST(SheetPlacement, AFrameOutsideTheScreenComesBackOverItsWindowAndOntoTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        const char* name;
        QSize frame;
        QRect window;
        QRect available;
        QPoint origin;
    };
    // The expected origin is the window's centre less half the frame, kept within the available
    // area. In the first case QRect's centre is (640, 390), and taking off 361 and 206 gives (279,
    // 184). Near the right edge 1199 - 361 = 838 is limited to 1280 - 722 = 558. Above the screen
    // a negative y becomes 0, and below the panel it becomes 30, the top of the free area.
    const Case cases[] = {
        {"centred over the window", {722, 412}, {0, 0, 1282, 781}, screen, {279, 184}},
        {"window near the right edge", {722, 412}, {900, 300, 600, 400}, screen, {558, 293}},
        {"window above the screen", {722, 412}, {100, -300, 600, 400}, screen, {38, 0}},
        {"free area below a panel", {722, 412}, {0, 0, 1280, 200}, {0, 30, 1280, 770}, {278, 30}},
        {"frame larger than the screen", {1400, 900}, {0, 0, 1280, 800}, screen, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = ui::sheetFrameOrigin(c.frame, c.window, c.available);
        EXPECT_EQ(origin, c.origin) << origin.x() << "," << origin.y();
        // A frame of 1400 by 900 can't fit into 1280 by 800, so containment is only asked of
        // frames that fit; for the large one the origin alone counts, which keeps its top left
        // corner visible.
        if (c.frame.width() <= c.available.width() && c.frame.height() <= c.available.height()) {
            EXPECT_TRUE(c.available.contains(QRect(origin, c.frame)));
        }
    }
}

}  // namespace
}  // namespace vaderuzuze
