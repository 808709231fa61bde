// A window that lies partly off the screen comes back onto it, as little
// as it takes; a sheet that grows after it settled (its content arrived
// late) is lowered to the screen's room and moved back inside it.
#include <QDialog>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "event_loop.hpp"
#include "ui/widgets/screen_room.hpp"
#include "ui/widgets/sheet_presentation.hpp"

namespace vaderuzuze {
namespace {

QRect freeArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

std::string described(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

TEST(ScreenRoom, AWindowOffTheScreenComesBackAsLittleAsItTakes) {
    const QRect area = freeArea();
    ASSERT_FALSE(area.isEmpty());
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QMargins frame = ui::windowDecoration(window);
    const QSize framed = window.size().grownBy(frame);
    struct Case {
        const char* where;
        QPoint placed;  // the frame's top left corner
        QPoint back;    // where it must come back to
    };
    const int right = area.right() + 1 - framed.width();
    const int bottom = area.bottom() + 1 - framed.height();
    const Case cases[] = {
        {"past the right edge", {area.right() - 100, area.top() + 50}, {right, area.top() + 50}},
        {"below the lower edge", {area.left() + 40, area.bottom() - 60}, {area.left() + 40, bottom}},
        {"left of the screen", {area.left() - 120, area.top() + 70}, {area.left(), area.top() + 70}},
        {"above the screen, its title bar out of reach",
         {area.left() + 30, area.top() - 90},
         {area.left() + 30, area.top()}},
        {"past a corner", {area.right() - 50, area.bottom() - 20}, {right, bottom}},
        {"inside already", {area.left() + 10, area.top() + 10}, {area.left() + 10, area.top() + 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        window.move(c.placed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == c.placed; }, 10000))
            << described(window.frameGeometry());
        ui::keepInsideTheScreen(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == c.back; }, 10000))
            << described(window.frameGeometry()) << " on " << described(area);
        EXPECT_TRUE(area.contains(window.frameGeometry())) << described(window.frameGeometry());
    }
}

// The sheet's own content grows long after it opened and was framed: with
// its lower edge pushed past the screen's, and taller than the screen.
TEST(SheetPresentation, ASheetThatGrowsAfterItSettledStaysInsideTheScreen) {
    const QRect area = freeArea();
    ASSERT_FALSE(area.isEmpty());
    for (const bool tallerThanTheScreen : {false, true}) {
        SCOPED_TRACE(tallerThanTheScreen ? "taller than the screen" : "past the lower edge");
        QWidget window;
        window.resize(area.width() * 3 / 4, area.height() * 3 / 4);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* sheet = new QDialog;
        auto* column = new QVBoxLayout(sheet);
        auto* content = new QWidget(sheet);
        content->setMinimumSize(240, 120);
        column->addWidget(content);
        ui::presentSheet(&window, sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // Until the sheet is new no more, its keeper's looks at its frame
        // would move it back as well: from then on only its growth can.
        const auto* look = sheet->findChild<QTimer*>(QStringLiteral("newSheetLook"));
        ASSERT_NE(look, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !look->isActive(); }, 30000));
        // Low on the screen, where growing takes it past the lower edge.
        const QRect placed = sheet->frameGeometry();
        const QPoint low(placed.x(), area.bottom() - placed.height() - 20);
        sheet->move(low);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->frameGeometry().topLeft() == low; }, 10000))
            << described(sheet->frameGeometry());

        content->setMinimumHeight(tallerThanTheScreen ? area.height() * 2 : placed.height() + 200);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->frameGeometry().height() > placed.height(); }, 10000))
            << described(sheet->frameGeometry());
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(sheet->frameGeometry()); }, 10000))
            << described(sheet->frameGeometry()) << " on " << described(area);
        EXPECT_LE(sheet->height(), ui::roomOnTheScreen(*sheet).height());
        sheet->reject();
        testing::drainPostedEvents();
    }
}

}  // namespace
}  // namespace vaderuzuze
