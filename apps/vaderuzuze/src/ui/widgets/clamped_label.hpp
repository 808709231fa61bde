#pragma once
// A plain-text label that shows at most a given number of lines and ends
// the last one with "…" when the text needs more. A text that quotes a file
// name or a path (quoted_parts.hpp) first has the quoted parts shortened in
// their middle, a path by its folders so that it still reads apart from the
// paths beside it (shortened_path.hpp), so that the sentence's own words
// keep their place and every line of a path is drawn; only what does not
// fit even then is cut at its end, never inside a name of the
// application's own. The whole text stays available as the tool tip and
// the accessible name, so nothing of a long name is lost to a reader or to
// the screen reader.
#include <QClipboard>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <vector>

#include "ui/widgets/quoted_parts.hpp"

namespace vaderuzuze::ui {

class ClampedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ClampedLabel(int maximumLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return fullText_; }
    // Whether the text shown is shorter than the whole text.
    bool isElided() const;
    // The paths the text's own paths stand beside (the other targets of
    // the same operation): a path shortened to fit keeps what tells it
    // from them.
    void setKindredPaths(const QStringList& paths);

    bool hasHeightForWidth() const override { return true; }
    // As high as every line of the text as it is shown at that width.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A copy holds the text as written: without the joiners that keep the
    // shown lines together.
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The text shown at one width of the label's contents, and its lines.
    struct Fit {
        int width = 0;
        bool asDocument = false;
        QString text;
        int lines = 1;
    };
    // The fewest letters a quoted part is shortened to while the sentence
    // may still fit; and what it keeps when the sentence is cut at its end.
    static constexpr int kShortestQuote = 8;
    static constexpr int kQuoteBeforeTheEnd = 40;

    const Fit& fitAt(int width) const;
    // The text that fits `width` in at most maximumLines lines, as the
    // label lays it out to draw it.
    QString fitted(int width) const;
    QString fittedFrom(const QString& text, int width) const;
    // `text` cut after as much as fits, ending in "…"; a name of the
    // application's own goes whole or not at all.
    QString cutAtTheEnd(const QString& text, int width) const;
    // Shortens, in its middle, every part of a quoted piece that runs past
    // the line it stands in, a path's keeping what tells it, as `written`
    // has it, from `paths`; false where a line runs past outside the quoted
    // pieces or cannot be made to fit.
    bool squeezeQuotedParts(std::vector<TextPiece>& pieces, const std::vector<TextPiece>& written,
                            const QStringList& paths, int width) const;
    void refit();
    void copySelection(QClipboard::Mode mode) const;

    int maximumLines_;
    QString fullText_;
    QString shown_;
    QStringList kindred_;
    mutable std::vector<Fit> fits_;
};

// Every clamped label within `screen` (a sheet or a pane of one operation)
// keeps what tells the paths it shows from `paths`: the operation's
// targets, each shown beside the others and named by its sentences.
void setKindredPaths(const QWidget& screen, const QStringList& paths);

// The lines a path, a name or a text that may quote one keeps: more than a
// path with blanks takes at any width a screen gives it, so that in practice
// only a part with no place to break is cut.
inline constexpr int kPathLines = 8;

// A label for a path or a file name, or for a text that may hold one (a
// reason, a status): it wraps where the text may break, and a part with no
// place to break that is wider than the label (a name without a blank) ends
// its line in "…". A label that wraps only at words is as wide as that part
// and pushes the screen past its window.
ClampedLabel* pathLabel(QWidget* parent, bool selectable = false, int maximumLines = kPathLines);

}  // namespace vaderuzuze::ui
