#pragma once
// The few text styles the screens share. Labels that show data (paths,
// names, notes) take only plain text: a folder named "<b>x</b>" must show
// its name, not bold text.
#include <QString>

#include <string>

class QLabel;
class QWidget;

namespace vaderuzuze::ui {

// A label that shows its text as plain text, whatever it contains.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// The path's bytes as the file system names them, for display.
QString displayPath(const std::string& path);

void makeSmall(QWidget* widget);
void makeSecondary(QWidget* widget);
void makeHeading(QWidget* widget, double scale = 1.15);

}  // namespace vaderuzuze::ui
