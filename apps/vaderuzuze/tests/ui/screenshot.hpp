#pragma once
// Photographs a window at a given size, for a person to look at, and reads
// the photograph's widgets the way such a person would: a label or button
// that does not show its whole text, or two texts drawn over each other,
// are faults. The picture is saved into the folder an environment variable
// names (nothing is saved without it).
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

namespace vaderuzuze::testing {

struct Photograph {
    QImage image;
    std::vector<std::string> faults;
};

namespace screenshot_detail {

// The part of the widget that its ancestors leave on screen, in the
// window's coordinates.
inline QRect shownRect(const QWidget& widget, const QWidget& window) {
    QRect shown(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    for (const QWidget* ancestor = widget.parentWidget(); ancestor && ancestor != &window;
         ancestor = ancestor->parentWidget())
        shown &= QRect(ancestor->mapTo(&window, QPoint(0, 0)), ancestor->size());
    return shown & window.rect();
}

inline std::string describe(const QWidget& widget, const QString& text) {
    return std::string(widget.metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

inline bool isAncestor(const QWidget* ancestor, const QWidget* widget) {
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (parent == ancestor) return true;
    return false;
}

}  // namespace screenshot_detail

// Pictures are kept, as `fileName` in the folder VZ_SCREENSHOT_DIR names,
// only when it is set.
inline bool keepsPictures() { return std::getenv("VZ_SCREENSHOT_DIR") != nullptr; }
inline void keepPicture(const QImage& picture, const QString& fileName) {
    const char* folder = std::getenv("VZ_SCREENSHOT_DIR");
    if (!folder) return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    picture.save(QDir(QString::fromLocal8Bit(folder)).filePath(fileName));
}

// For the eye only, nothing is checked: the sheet drawn at the top of what
// lies below it, the rest dimmed, kept as `fileName` when pictures are kept.
inline void keepSheetOver(QWidget& below, QWidget& sheet, const QString& fileName) {
    if (!keepsPictures()) return;
    QImage picture = below.grab().toImage();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    painter.drawImage(QPoint((picture.width() - sheet.width()) / 2, 0), sheet.grab().toImage());
    painter.end();
    keepPicture(picture, fileName);
}

inline Photograph photograph(QWidget& window, QSize size, const QString& fileName) {
    using namespace screenshot_detail;
    window.resize(size);
    window.show();
    const bool exposed = QTest::qWaitForWindowExposed(&window);
    for (int round = 0; round < 5; ++round) QApplication::processEvents();

    Photograph taken;
    if (!exposed) taken.faults.push_back("the window was never shown");
    taken.image = window.grab().toImage();
    if (taken.image.size() != size * window.devicePixelRatio())
        taken.faults.push_back("picture is " + std::to_string(taken.image.width()) + "x" +
                               std::to_string(taken.image.height()));
    keepPicture(taken.image, fileName);

    struct Text {
        const QWidget* widget;
        QRect rect;
        std::string name;
    };
    std::vector<Text> texts;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
        const QRect shown = shownRect(*label, window);
        if (shown.isEmpty()) continue;  // scrolled out of sight
        const QRect inside = label->contentsRect();
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height() + 1
                              : label->fontMetrics().boundingRect(inside, static_cast<int>(label->alignment()), label->text())
                                        .width() <= inside.width() + 1;
        if (!fits) taken.faults.push_back(describe(*label, label->text()) + " is cut off");
        texts.push_back({label, shown, describe(*label, label->text())});
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty()) continue;
        const QRect shown = shownRect(*button, window);
        if (shown.isEmpty()) continue;
        if (button->sizeHint().width() > button->width() + 1)
            taken.faults.push_back(describe(*button, button->text()) + " is cut off");
        texts.push_back({button, shown, describe(*button, button->text())});
    }
    for (QListWidget* list : window.findChildren<QListWidget*>()) {
        if (!list->isVisibleTo(&window)) continue;
        for (int index = 0; index < list->count(); ++index) {
            QListWidgetItem* item = list->item(index);
            const QRect row = list->visualItemRect(item);
            const int needed = list->fontMetrics().horizontalAdvance(item->text()) +
                               (item->icon().isNull() ? 0 : list->iconSize().width() + 6);
            if (row.width() < needed) taken.faults.push_back("row \"" + item->text().toStdString() + "\" is cut off");
        }
    }
    for (std::size_t first = 0; first < texts.size(); ++first)
        for (std::size_t second = first + 1; second < texts.size(); ++second) {
            const Text& a = texts[first];
            const Text& b = texts[second];
            if (isAncestor(a.widget, b.widget) || isAncestor(b.widget, a.widget)) continue;
            if (a.rect.intersects(b.rect)) taken.faults.push_back(a.name + " overlaps " + b.name);
        }
    return taken;
}

}  // namespace vaderuzuze::testing
