// Comparison rows photographed as a person would look at them: three
// realistic rows at the main window's two sizes and one row in its narrow
// arrangement, in the light and the dark palette. The photograph fails on
// texts that are cut off or drawn over each other.
#include <QApplication>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "filing_comparison_row_fixture.hpp"
#include "screenshot.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::runEventsFor;
using testing::runEventsUntil;

// Starts from the application's palette and replaces seven roles, so the remaining ones keep their
// light values. Setting a role without naming a group changes it for active, inactive and disabled
// widgets alike.
QPalette darkPalette() {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(0x26, 0x26, 0x28));
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x36));
    // The grey of secondary texts: the rows draw those in the placeholder role, which isSecondary
    // in the fixture tests for.
    palette.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9E));
    return palette;
}

class FilingComparisonRowScreenshots : public testing::FilingComparisonRowTest {
protected:
    // Ready to accept; moving into three with a taken name in the last;
    // without a destination.
    void storeRealisticItems() {
        const support::FileURL steuer = folder("Dokumente/Steuer/2024");
        const support::FileURL firma = folder("Dokumente/Firma/Belege");
        const support::FileURL privat = folder("Dokumente/Privat/Rechnungen");
        // Occupies the name that the second item is given below, in the last of its three folders.
        // That produces the message about an existing target file.
        support::testing::writeFile(privat.path() + "/2024-04-11 - Telekom.pdf", "belegt");
        ready = storeItem("Scan_0412.pdf", LibraryFilingProposal({steuer}, true, false));
        ready.proposedName = "2024-03-05 - Hetzner.pdf";
        moving = storeItem("rechnung-telekom.pdf", LibraryFilingProposal({steuer, firma, privat}, false, true));
        moving.proposedName = "2024-04-11 - Telekom.pdf";
        open = storeItem("IMG_2291.pdf", std::nullopt);
        open.reason = "Kein Ablageort gefunden \u00B7 bitte Ordner w\u00E4hlen";
        // storeItem saved the items before their names and the reason were changed, so they are
        // saved again, followed by one reload for the three.
        for (const auto* item : {&ready, &moving, &open}) library.store->saveItem(*item);
        reload();
    }

    QWidget* window(const std::vector<LibraryItem>& items, const QPalette& palette) {
        auto* frame = new QWidget;
        frame->setPalette(palette);
        frame->setAutoFillBackground(true);
        auto* outer = new QVBoxLayout(frame);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(frame);
        // Lets the list follow the width of the viewport, so the window size decides between the
        // wide and the stacked arrangement.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget(scroll);
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        for (const LibraryItem& item : items) {
            // These rows belong to the list widget and not to the fixture's own rows, so they are
            // deleted together with their window.
            auto* row = new ui::FilingComparisonRow(coordinator, item, [] {}, services(), list);
            column->addWidget(row);
        }
        // Takes up the spare height, so the rows stay at the top instead of being stretched apart.
        column->addStretch(1);
        scroll->setWidget(list);
        outer->addWidget(scroll);
        // Owned by this class, whose members are destroyed before the base class. The rows inside
        // are thus gone before the coordinator they use.
        windows.emplace_back(frame);
        return frame;
    }

    void photographChecked(QWidget& frame, QSize size, const QString& file) {
        frame.resize(size);
        frame.show();
        const auto rows = frame.findChildren<ui::FilingComparisonRow*>();
        // A picture taken earlier would show the running check instead of the result. On a timeout
        // ASSERT leaves this helper, but the calling test goes on.
        ASSERT_TRUE(runEventsUntil(
            [&rows] {
                return std::none_of(rows.begin(), rows.end(),
                                    [](const ui::FilingComparisonRow* row) { return row->checkingTarget(); });
            },
            10s));
        const testing::Photograph taken = testing::photograph(frame, size, file);
        // Each fault becomes a failure of its own with the file name, so one run lists the faults
        // of several pictures.
        for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
    }

    // A filler value that storeRealisticItems replaces. The two members after it copy it, so it
    // has to be declared first.
    LibraryItem ready{support::UUID::random(), std::nullopt, support::FileURL(), "", std::nullopt, "",
                      std::nullopt, "", LibraryItemState::ready};
    LibraryItem moving = ready;
    LibraryItem open = ready;
    std::vector<std::unique_ptr<QWidget>> windows;
};

// Takes six pictures: two window sizes and one narrow window, each in the light and the dark
// palette. The checks after each picture make sure that it shows the intended states.
TEST_F(FilingComparisonRowScreenshots, ThreeRowsAtBothWindowSizesAndOneNarrowRow) {
    storeRealisticItems();
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? darkPalette() : QApplication::palette();
        const QString appearance = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
            // At 940 pixels the margins of 24 on each side leave 892 before any scroll bar, which
            // is above the 817 at which a row becomes wide.
            QWidget* frame = window({ready, moving, open}, palette);
            // The name carries size and palette, for example filing-rows-1280x800-light.png, so no
            // picture overwrites another.
            photographChecked(*frame, size,
                              QStringLiteral("filing-rows-%1x%2-%3.png").arg(size.width()).arg(size.height()).arg(appearance));
            const auto rows = frame->findChildren<ui::FilingComparisonRow*>();
            ASSERT_EQ(rows.size(), 3);
            EXPECT_TRUE(button(*rows[0], "accept")->isEnabled());
            EXPECT_TRUE(isOrange(label(*rows[1], "status")));
            EXPECT_EQ(text(label(*rows[1], "status")),
                      "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.");
            EXPECT_FALSE(button(*rows[2], "chooseFolder")->isHidden());
        }
        QWidget* narrow = window({moving}, palette);
        // 600 pixels lie well below the threshold of 817, so this row has to stack, which the next
        // check confirms.
        photographChecked(*narrow, QSize(600, 760), QStringLiteral("filing-row-600-%1.png").arg(appearance));
        EXPECT_FALSE(narrow->findChild<ui::FilingComparisonRow*>()->isWide());
    }
}

}  // namespace
}  // namespace vaderuzuze
