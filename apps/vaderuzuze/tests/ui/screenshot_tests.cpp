// The photograph's reading of a window: it must see a cut-off text and two
// texts drawn over each other, and pass a window where all is in order.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "screenshot.hpp"

namespace vaderuzuze {
namespace {

// Sends two hand-built windows through photograph(): one whose layout makes room for its texts,
// and one without a layout whose children sit at fixed places chosen to cause known faults. With
// no layout, the resize to 400x100 leaves those places as set, so each fault can be traced to its
// numbers.
TEST(Screenshot, SeesCutOffAndOverlappingTexts) {
    QWidget tidy;
    auto* row = new QHBoxLayout(&tidy);
    row->addWidget(new QLabel(QStringLiteral("Zu prüfen"), &tidy));
    row->addWidget(new QPushButton(QStringLiteral("Jetzt prüfen"), &tidy));
    EXPECT_TRUE(testing::photograph(tidy, QSize(400, 100), QStringLiteral("tidy.png")).faults.empty());

    QWidget messy;
    auto* cut = new QLabel(QStringLiteral("Deine Eingangsordner sind eingerichtet."), &messy);
    cut->setGeometry(0, 0, 40, 20);
    auto* button = new QPushButton(QStringLiteral("Eingangsordner verwalten"), &messy);
    button->setGeometry(0, 40, 50, 30);
    auto* under = new QLabel(QStringLiteral("A"), &messy);
    // "A" covers x 200 to 249 and y 0 to 19, "B" x 220 to 269 and y 10 to 29, so they share 30x10
    // pixels.
    under->setGeometry(200, 0, 50, 20);
    auto* over = new QLabel(QStringLiteral("B"), &messy);
    over->setGeometry(220, 10, 50, 20);
    const auto faults = testing::photograph(messy, QSize(400, 100), QStringLiteral("messy.png")).faults;
    auto reported = [&faults](const std::string& part) {
        return std::any_of(faults.begin(), faults.end(),
                           [&part](const std::string& fault) { return fault.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(reported("\"Deine Eingangsordner sind eingerichtet.\" is cut off"));
    EXPECT_TRUE(reported("\"Eingangsordner verwalten\" is cut off"));
    EXPECT_TRUE(reported("\"A\" overlaps QLabel \"B\""));
    // The exact count also rules out extra faults, such as a wrong picture size or an overlap with
    // the two cut-off widgets.
    EXPECT_EQ(faults.size(), 3u);
}

}  // namespace
}  // namespace vaderuzuze
