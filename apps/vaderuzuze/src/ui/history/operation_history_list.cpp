/*
 * Turns operation records into list rows and paints them. The model answers each role from its
 * records, or from a single placeholder row while it shows progress, and the delegate reads what
 * it draws through those roles alone, without touching a record. Size and painting are worked out
 * separately from the same constants and fonts, so a change to the row's layout has to be made in
 * both.
 */
#include "ui/history/operation_history_list.hpp"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <utility>

#include "support/date_format.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using Kind = OperationHistoryRecord::Kind;

constexpr int kPadding = 4;
constexpr int kLineSpacing = 5;
constexpr int kIconSize = 16;
constexpr int kSideMargin = 8;

const QString kLoadingText = QStringLiteral("Vorg\u00E4nge werden geladen\u2026");

QFont captionFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

}  // namespace

OperationKindPresentation presentation(Kind kind) {
    switch (kind) {
    case Kind::filing:
        return {QStringLiteral("Ablage"), "tray.and.arrow.down"};
    case Kind::rename:
        return {QStringLiteral("Umbenennung"), "pencil.and.outline"};
    case Kind::legacyRename:
        break;
    }
    // Stands after the switch so that every path returns a value; the legacy kind breaks out to
    // it.
    return {QStringLiteral("Fr\u00FChere Umbenennung"), "clock.arrow.circlepath"};
}

bool warnsInList(const OperationHistoryRecord& record) {
    // Compares the raw state, not the label shown for it, so rewording a label does not affect the
    // warning.
    return record.state == "failed" || record.state == "blocked";
}

void OperationHistoryListModel::setContent(std::vector<OperationHistoryRecord> records, bool showsProgress) {
    // The reset drops the indexes views hold, and with them the selection; idAt and rowOf let a
    // caller remember a record by id and find its row again.
    beginResetModel();
    records_ = std::move(records);
    // Must follow the move, as it looks at the new records. Progress therefore implies an empty
    // list: with three records and showsProgress true, the three rows show and the placeholder
    // does not.
    showsProgress_ = showsProgress && records_.empty();
    endResetModel();
}

int OperationHistoryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    if (parent.isValid()) return 0;
    if (showsProgress_) return 1;
    return static_cast<int>(records_.size());
}

Qt::ItemFlags OperationHistoryListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The placeholder can't be selected, so it is never taken for a record.
    if (showsProgress_) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant OperationHistoryListModel::data(const QModelIndex& index, int role) const {
    // rowCount is 1 during progress although there are no records, so this check lets row 0
    // through and the progress branch has to come before the records are indexed.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    if (showsProgress_) {
        if (role == Qt::DisplayRole) return kLoadingText;
        if (role == ProgressRole) return true;
        return {};
    }
    const OperationHistoryRecord& record = records_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(record.sourceURL.lastPathComponent());
    case Qt::ToolTipRole:
        return plainToolTip(displayPath(record.sourceURL.path()));
    case Qt::DecorationRole:
        return symbolIcon(presentation(record.kind).symbol);
    case TitleRole:
        return presentation(record.kind).title;
    case StateLabelRole:
        return QString::fromStdString(OperationHistoryRecord::label(record.state));
    case WarnsRole:
        return warnsInList(record);
    case DateRole:
        return QString::fromStdString(support::germanDate(record.updatedAt.secondsSinceReferenceDate));
    case ProgressRole:
        // Record rows answer false outright, which sends the delegate to the three-line layout.
        return false;
    default:
        return {};
    }
}

std::optional<support::UUID> OperationHistoryListModel::idAt(int row) const {
    // The progress check is needed besides the range: row 0 would pass the range while the list is
    // empty. A row of -1, as an invalid index gives, yields no id.
    if (showsProgress_ || row < 0 || row >= rowCount()) return std::nullopt;
    return records_[static_cast<std::size_t>(row)].id;
}

int OperationHistoryListModel::rowOf(const support::UUID& id) const {
    // An id without a row gives -1, the same as during progress.
    if (showsProgress_) return -1;
    for (std::size_t row = 0; row < records_.size(); ++row)
        if (records_[row].id == id) return static_cast<int>(row);
    return -1;
}

// ---- The row

QSize OperationHistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics body(option.font);
    const QFontMetrics caption(captionFont(option.font));
    // Two body lines and a caption line with gaps and padding: with heights of 16 and 14 that is 4
    // + 16 + 5 + 16 + 5 + 14 + 4 = 64. Each term has its counterpart in paint.
    return {240, kPadding + body.height() + kLineSpacing + body.height() + kLineSpacing + caption.height() + kPadding};
}

void OperationHistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    // Text and icon are emptied so that the style contributes just the row's background and
    // selection; the content is drawn by hand below.
    panel.text.clear();
    panel.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    // The painter is shared with the other rows, so pen and font are restored on both ways out.
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Derived from the primary colour, so the dimmed text also follows the highlight of a selected
    // row.
    QColor secondary = primary;
    secondary.setAlphaF(0.6f);
    const QRect area = option.rect.adjusted(kSideMargin, kPadding, -kSideMargin, -kPadding);
    const QFontMetrics body(option.font);

    if (index.data(OperationHistoryListModel::ProgressRole).toBool()) {
        painter->setPen(secondary);
        painter->setFont(option.font);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }

    // Line 1: symbol, kind, and the state label at the trailing edge.
    QRect line(area.left(), area.top(), area.width(), body.height());
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // Centres the icon in the line: at a line height of 20 it starts (20 - 16) / 2 = 2 pixels
    // down.
    icon.paint(painter, QRect(line.left(), line.top() + (line.height() - kIconSize) / 2, kIconSize, kIconSize));
    const QString state = index.data(OperationHistoryListModel::StateLabelRole).toString();
    const int stateWidth = body.horizontalAdvance(state);
    painter->setFont(option.font);
    // The warning colour is kept on a selected row too.
    painter->setPen(index.data(OperationHistoryListModel::WarnsRole).toBool() ? orangeColor() : secondary);
    painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter, state);
    painter->setPen(primary);
    const QRect titleRect(line.left() + kIconSize + 6, line.top(), line.width() - kIconSize - 6 - stateWidth - 8,
                          line.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      body.elidedText(index.data(OperationHistoryListModel::TitleRole).toString(), Qt::ElideRight,
                                      titleRect.width()));

    // Line 2: the file name, on one line. Shortened to the line's width, it
    // is not clipped to the line's height: the marks above its capitals
    // ("Ü") stand above the font's ascent, in the spacing.
    line.translate(0, body.height() + kLineSpacing);
    // Elided in the middle, so the start of the name and its extension stay readable.
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      body.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, line.width()));

    // Line 3: the date, small and secondary.
    const QFont small = captionFont(option.font);
    const QFontMetrics caption(small);
    // QRect's bottom is the last row inside the rectangle, hence the + 1 before the gap: a line at
    // top 21 and height 16 has bottom 36, and the date starts at 42.
    line = QRect(area.left(), line.bottom() + 1 + kLineSpacing, area.width(), caption.height());
    painter->setFont(small);
    painter->setPen(secondary);
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, index.data(OperationHistoryListModel::DateRole).toString());
    painter->restore();
}

}  // namespace vaderuzuze::ui
