#pragma once
// The text a tool tip shows the user: Qt renders a tool tip that looks like
// rich text and shows any other one as it stands. Tests compare this, not the
// tool tip's raw string, so a literal "&amp;" on screen cannot pass.
#include <QString>
#include <QTextDocument>

namespace vaderuzuze::testing {

inline QString shownToolTip(const QString& toolTip) {
    if (!Qt::mightBeRichText(toolTip)) return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

}  // namespace vaderuzuze::ui::testing
