#pragma once
// A plain-text label that shows at most a given number of lines and ends
// the last one with "…" when the text needs more. The whole text stays
// available as the tool tip and the accessible name, so nothing of a long
// name is lost to a reader or to the screen reader.
#include <QLabel>
#include <QString>

namespace vaderuzuze::ui {

class ClampedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ClampedLabel(int maximumLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return fullText_; }
    // Whether the text shown is shorter than the whole text.
    bool isElided() const noexcept { return shown_ != fullText_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text that fits `width` in at most maximumLines lines, as the
    // label lays it out to draw it.
    QString clamped(int width) const;
    void refit();

    int maximumLines_;
    QString fullText_;
    QString shown_;
};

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
