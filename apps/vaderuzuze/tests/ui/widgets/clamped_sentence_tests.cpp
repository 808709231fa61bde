// What a clamped label may shorten in a sentence and what it may not: the
// application's own names that a sentence sends the user to stay whole, a
// "/" between words begins no path, a path is not broken right after its
// leading "/", and a copy of the shown text holds no joiner the label put
// in.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/own_names.hpp"
#include "fits_the_width.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/quoted_parts.hpp"

namespace vaderuzuze {
namespace {

const QChar kShortened(0x2026);
const QChar kJoinerAfterIt(0x2060);

QString ownName(const char* name) { return QString::fromStdString(own_names::quoted(name)); }

// Where the lines of the label's shown text begin, as QLabel breaks them
// to draw them: its own text document where the text can be selected, laid
// out as it is drawn, and the painter's word wrap otherwise.
std::vector<qsizetype> lineStarts(QLabel& label) {
    std::vector<qsizetype> starts;
    if (auto* document = label.findChild<QTextDocument*>()) {
        label.grab();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (int index = 0; block.layout() != nullptr && index < block.layout()->lineCount(); ++index)
                starts.push_back(block.position() + block.layout()->lineAt(index).textStart());
        return starts;
    }
    QString text = label.text();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        starts.push_back(line.textStart());
    }
    layout.endLayout();
    return starts;
}

// A label of `lines` lines swept over every width its screens may give it.
struct LabelSweep {
    QWidget window;
    ui::ClampedLabel* label;

    LabelSweep(int lines, bool selectable, const QString& text) : label(new ui::ClampedLabel(lines, &window)) {
        if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFullText(text);
        window.resize(1000, 400);
        window.show();
    }
    const QString& at(int width) {
        label->setGeometry(0, 0, width, 390);
        shown = label->text();
        return shown;
    }
    QString shown;
};

// Every quotation that begins as one of the application's own names
// holds it whole: none is shortened or cut inside it.
bool ownNamesWhole(const QString& shown) {
    for (qsizetype at = shown.indexOf(QChar(0x201E)); at >= 0; at = shown.indexOf(QChar(0x201E), at + 1))
        for (std::string_view name : own_names::kAll) {
            const QString quoted = QString::fromStdString(own_names::quoted(name));
            if (shown.mid(at, 3) == quoted.left(3) && !shown.mid(at).startsWith(quoted)) return false;
        }
    return true;
}

TEST(ClampedLabel, TheApplicationsOwnNamesAreNeverShortened) {
    const QString wayOut = QStringLiteral(" Bitte ") + ownName(own_names::kUndo) + QStringLiteral(" oder ") +
                           ownName(own_names::kDiscard) + QStringLiteral(" w\u00E4hlen.");
    const QString path = QStringLiteral("/home/anna/Archiv/") + QString::fromStdString(testing::kFolderWithoutBlanks) +
                         QStringLiteral("/") + QString::fromStdString(testing::kNameWithoutBlanks);
    const QString texts[] = {
        QStringLiteral("Die Ablage ben\u00F6tigt eine Pr\u00FCfung.") + wayOut,
        QStringLiteral("R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die abgelegte Datei \u201E") + path +
            QStringLiteral("\u201C wurde seit der Ablage ver\u00E4ndert. Sie bleibt unangetastet.") + wayOut,
    };
    for (const QString& text : texts)
        for (const bool selectable : {true, false}) {
            SCOPED_TRACE(::testing::Message() << text.toStdString() << (selectable ? ", selectable" : ", plain"));
            LabelSweep sweep(3, selectable, text);
            std::string faults;
            int whole = 0;
            for (int width = 150; width <= 900; ++width) {
                const QString& shown = sweep.at(width);
                if (!ownNamesWhole(shown)) faults += " " + std::to_string(width) + ": \"" + shown.toStdString() + "\"";
                whole += shown.endsWith(wayOut) ? 1 : 0;
            }
            EXPECT_TRUE(faults.empty()) << "an own name shortened at" << faults;
            // The sweep reaches widths where the way out shows whole.
            EXPECT_GT(whole, 0);
        }
}

TEST(ClampedLabel, ASentenceWithASlashBetweenWordsIsCutOnlyAtItsEnd) {
    const QString text = QStringLiteral(
        "Rechnung 03 / 2024 der M\u00FCller GmbH: Die Ablage ist nicht abgeschlossen. Die Quelldatei ist nicht mehr "
        "erreichbar. Bitte Quelle und Ziel pr\u00FCfen und erneut versuchen.");
    for (const int lines : {1, 2, 3})
        for (const bool selectable : {true, false}) {
            SCOPED_TRACE(::testing::Message() << lines << " lines" << (selectable ? ", selectable" : ", plain"));
            LabelSweep sweep(lines, selectable, text);
            std::string faults;
            int cut = 0;
            for (int width = 150; width <= 900; ++width) {
                const QString& shown = sweep.at(width);
                if (shown == text) continue;
                ++cut;
                if (!shown.endsWith(kShortened) || !text.startsWith(shown.chopped(1)))
                    faults += " " + std::to_string(width) + ": \"" + shown.toStdString() + "\"";
            }
            EXPECT_GT(cut, 0);
            EXPECT_TRUE(faults.empty()) << "cut elsewhere than at its end at" << faults;
        }
}

// "… · /" at the end of one line and "home/…" on the next: the "/" that
// begins a path goes with the path's first folder.
TEST(ClampedLabel, APathIsNotBrokenRightAfterItsLeadingSlash) {
    const QString folder = QString::fromStdString(testing::kFolderWithoutBlanks);
    const QString name = QString::fromStdString(testing::kNameWithoutBlanks);
    const QString texts[] = {
        QStringLiteral("Abgelegt: /home/anna/Archiv/") + folder + QStringLiteral("/") + name +
            QStringLiteral(" \u00B7 /home/anna/Steuer/") + folder.left(60) + QStringLiteral("/") + name,
        QStringLiteral("Abgelegt: /home/anna/Ablage/x.pdf \u00B7 /home/anna/Steuer/Belege_2024/x.pdf \u00B7 "
                       "/home/anna/Zweitschrift/x.pdf"),
        QStringLiteral("Nicht lesbar: \u201E/home/anna/Eingang/") + name + QStringLiteral("\u201C. Bitte pr\u00FCfen."),
    };
    int wouldBreak = 0;
    for (const QString& text : texts)
        for (const bool selectable : {true, false}) {
            SCOPED_TRACE(::testing::Message() << text.toStdString() << (selectable ? ", selectable" : ", plain"));
            LabelSweep sweep(ui::kPathLines, selectable, text);
            // The text as written, where no line was kept together.
            QLabel bare(text);
            bare.setWordWrap(true);
            bare.setTextInteractionFlags(sweep.label->textInteractionFlags());
            bare.setFont(sweep.label->font());
            std::string faults;
            for (int width = 120; width <= 900; width += 2) {
                const QString& shown = sweep.at(width);
                for (const qsizetype start : lineStarts(*sweep.label)) {
                    const QString before = shown.left(start);
                    if (before.endsWith(QStringLiteral(" /")) || before.endsWith(QStringLiteral("\u201E/")))
                        faults += " " + std::to_string(width) + ": \"" + shown.toStdString() + "\"";
                }
                bare.resize(sweep.label->size());
                for (const qsizetype start : lineStarts(bare))
                    if (text.left(start).endsWith(QStringLiteral(" /"))) ++wouldBreak;
            }
            EXPECT_TRUE(faults.empty()) << "a line begins right after a path's leading slash at" << faults;
        }
    // The sweep meets widths where the text as written breaks so.
    EXPECT_GT(wouldBreak, 0);
}

// A shortened name, selected whole and copied: the clipboard holds what is
// shown, without the joiner after "…".
TEST(ClampedLabel, ACopyHoldsNoJoiner) {
    const QString text = QStringLiteral("Die Datei \u201E") + QString::fromStdString(testing::kNameWithoutBlanks) +
                         QStringLiteral("\u201C ist nicht mehr vorhanden.");
    LabelSweep sweep(1, true, text);
    const QString shown = sweep.at(400);
    ASSERT_TRUE(shown.contains(QString(kShortened) + kJoinerAfterIt)) << shown.toStdString();
    QString copied = shown;
    copied.remove(kJoinerAfterIt);

    sweep.label->setSelection(0, static_cast<int>(shown.size()));
    QApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(sweep.label, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), copied);
}

}  // namespace
}  // namespace vaderuzuze
