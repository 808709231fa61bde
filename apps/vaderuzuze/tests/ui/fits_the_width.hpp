#pragma once
// Whether what a screen shows keeps to the width it is given: a label draws
// every line of its text inside its own width, and a control lies inside the
// area that shows it, from its left edge to its right. A long name without a
// blank has no place to break: a label that wraps only at words is as wide
// as the whole name and pushes whatever stands beside it out of sight.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace vaderuzuze::testing {

// A name as scanners, portals and mail attachments make them: long, with
// marks on its letters, and no blank to break it at.
inline const std::string kNameWithoutBlanks =
    "Rechnung_M\u00FCllabfuhr_Gro\u00DFh\u00E4ndler_Stra\u00DFenreinigung_\u00DCberweisung_\u00C4rztekammer_"
    "\u00D6ffentliche_K\u00F6rperschaft_\u00DCbersichtsaufstellung_Geb\u00FChrenbescheid_2024_"
    "\u00E4\u00F6\u00FC\u00DF\u00C4\u00D6\u00DC.pdf";
// A folder named the same way.
inline const std::string kFolderWithoutBlanks =
    "Gescannte_Dokumente_aus_dem_Multifunktionsger\u00E4t_im_B\u00FCro_Erdgeschoss_\u00DCbergabe_an_die_"
    "Buchhaltung_2024";

inline std::string describeWidget(const QWidget& widget) {
    std::string text;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) text = label->text().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) text = button->text().toStdString();
    return std::string(widget.metaObject()->className()) + " " + widget.objectName().toStdString() + " \"" + text +
           "\"";
}

// How far the widest line of the label's text runs past its contents, as
// the label breaks it to draw it (at word boundaries where it wraps, at
// line breaks only where it does not); 0 when every line fits.
inline int runsPast(const QLabel& label) {
    const int width = label.contentsRect().width() - 2 * label.margin();
    QString text = label.text();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.wordWrap() ? width : 1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // A pixel of rounding between the layout here and the label's own.
    return std::max(0, static_cast<int>(widest) - width - 1);
}

// Whether `widget` lies inside `area`, one of its ancestors, from left to
// right.
inline bool liesAcross(const QWidget& widget, const QWidget& area) {
    const QRect at(widget.mapTo(&area, QPoint(0, 0)), widget.size());
    return at.left() >= 0 && at.right() < area.width();
}

// What of `root` the user sees but cannot read or reach in `area`: every
// label, button and text field shown that lies outside the area's width,
// and every label whose text runs past its own width.
inline std::vector<std::string> outOfReach(const QWidget& root, const QWidget& area) {
    std::vector<std::string> faults;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root)) continue;
        const auto* label = qobject_cast<const QLabel*>(widget);
        const bool control = qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget);
        if (!label && !control) continue;
        if (label && label->text().isEmpty()) continue;
        if (!liesAcross(*widget, area)) faults.push_back(describeWidget(*widget) + " lies outside the width");
        if (label)
            if (const int past = runsPast(*label); past > 0)
                faults.push_back(describeWidget(*widget) + " runs " + std::to_string(past) + " px past its end");
    }
    return faults;
}

}  // namespace vaderuzuze::testing
