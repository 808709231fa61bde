#pragma once
// The few text styles the screens share. Labels that show data (paths,
// names, notes) take only plain text: a folder named "<b>x</b>" must show
// its name, not bold text.
#include <QColor>
#include <QString>

#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace vaderuzuze::ui {

// A label that shows its text as plain text, whatever it contains.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// The same, and the user may select and copy the text with the mouse.
QLabel* selectableLabel(const QString& text, QWidget* parent = nullptr);
// A plain label in bold: the title of a section of a screen.
QLabel* sectionTitle(const QString& text, QWidget* parent = nullptr);
// A tool tip that shows its text literally. Qt takes a tool tip that looks
// like markup for rich text and shows any other one as it stands, so only a
// text that looks like markup is handed over as escaped rich text: "<b>" and
// "&" both show as typed.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);
// The path's bytes as the file system names them, for display.
QString displayPath(const std::string& path);

// A status line that keeps the height of `lines` wrapped lines, shown or
// hidden, so that nothing below or beside it moves when it appears; call
// it once the label has its font. A ClampedLabel of as many lines ends a
// longer text in "…" and shows the whole in its tool tip.
void reserveLines(QLabel* label, int lines);

void makeSmall(QWidget* widget);
void makeSecondary(QWidget* widget);
void makeHeading(QWidget* widget, double scale = 1.15);
// Bold at the given size relative to the widget's font.
void makeBold(QWidget* widget, double scale = 1.0);
// Text in the accent or the warning colour.
void makeAccent(QWidget* widget);
void makeOrange(QWidget* widget);
// A selection drawn in the primary text colour, faintly, instead of the
// accent colour (the sidebar's rows).
void makePrimaryTint(QWidget* widget);
// The one prominent action of a group: filled with the accent colour.
void makeProminent(QPushButton* button);
// The action a screen offers first among several: filled with the accent
// colour while `offered` and enabled, plain otherwise (disabled, it looks
// like any disabled button); its property "offeredFirst" says which. Nothing else of the button changes (Enter keeps its usual
// target).
void setOfferedFirst(QPushButton* button, bool offered);

// The two colours the screens use beyond the palette's own roles: the
// accent follows the desktop's selection colour, orange is fixed.
QColor accentColor();
QColor orangeColor();

}  // namespace vaderuzuze::ui
