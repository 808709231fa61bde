/*
 * Fills a list with section headers and category rows and turns a change of the current row into
 * categoryChosen. Each row carries its category identifier as item data, and later work goes by
 * that identifier: the connection reads it to emit, showCounts finds the rows with a number by it,
 * and select finds the row to highlight. The coordinator's count signals all lead to one full
 * relabelling. In the other direction select runs with the list's signals blocked, so a selection
 * set from outside does not come back as a user's choice.
 */
#include "ui/inbox/inbox_sidebar.hpp"

#include <QFont>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/own_names.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

// Item data role that holds the category identifier; headers store nothing under it.
constexpr int kCategoryRole = Qt::UserRole;

// Works on a copy because QString::replace changes the string in place. A count of 3 turns "Wartet
// (%lld)" into "Wartet (3)".
QString counted(const QString& format, int count) {
    return QString(format).replace(QStringLiteral("%lld"), QString::number(count));
}

}  // namespace

InboxSidebar::InboxSidebar(InboxCoordinator& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("sidebar"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(16, 16));
    list_->setTextElideMode(Qt::ElideNone);
    makePrimaryTint(list_);

    addHeader(QStringLiteral("Deine Ablage"));
    // Rows added without setText, the four with a count, stay blank until showCounts labels them
    // at the end of the constructor.
    addRow("tray", category::inbox);
    addRow("clock", category::waiting);
    addRow("checkmark.circle", category::completed);
    addRow("clock.arrow.circlepath", category::history)
        ->setText(QString::fromUtf8(own_names::kOperationHistoryPage));
    addHeader(QStringLiteral("Bibliothek"));
    addRow("books.vertical", category::all)->setText(QStringLiteral("Gesamter Bestand"));
    addRow("folder.badge.questionmark", category::archiveReview);
    addRow("archivebox", category::ignored)->setText(QStringLiteral("Archiv & ignoriert"));
    addRow("doc.on.doc", category::copies)->setText(QStringLiteral("Exakte Kopien"));
    addHeader(QStringLiteral("Einrichtung"));
    addRow("folder", category::roots)->setText(QString::fromUtf8(own_names::kWatchedFolders));
    addRow("slider.horizontal.3", category::profiles)->setText(QStringLiteral("Ablageprofile"));
    addRow("brain", category::connection)->setText(QStringLiteral("KI-Verbindung"));
    column->addWidget(list_, 1);

    mail_ = new QPushButton(symbolIcon("envelope"), QStringLiteral("Gmail verbinden…"), this);
    mail_->setObjectName(QStringLiteral("connectMail"));
    mail_->setFlat(true);
    mail_->setAutoDefault(false);
    mail_->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    column->addWidget(mail_);

    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // The current item is null when the list loses its current row, and then there is no
        // category to report.
        if (current) emit categoryChosen(current->data(kCategoryRole).toString());
    });
    connect(mail_, &QPushButton::clicked, this, &InboxSidebar::mailRequested);
    // One slot serves all four signals: showCounts rereads every count, so it need not know which
    // one changed.
    for (auto signal : {&InboxCoordinator::actionableCountChanged, &InboxCoordinator::waitingCountChanged,
                        &InboxCoordinator::unseenCompletedCountChanged,
                        &InboxCoordinator::archiveReviewCountChanged})
        connect(&model_, signal, this, &InboxSidebar::showCounts);
    showCounts();
}

void InboxSidebar::addHeader(const QString& text) {
    // Not selectable and not enabled: the arrow keys pass over it.
    auto* header = new QListWidgetItem(text, list_);
    header->setFlags(Qt::NoItemFlags);
    QFont font = list_->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    header->setForeground(list_->palette().color(QPalette::PlaceholderText));
}

// Returns the row so that the caller can give it a fixed title; the list owns it.
QListWidgetItem* InboxSidebar::addRow(const char* symbol, const QString& category) {
    auto* row = new QListWidgetItem(symbolIcon(symbol), QString(), list_);
    row->setData(kCategoryRole, category);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return row;
}

// Rows that match no branch, headers included, keep the text they were given.
void InboxSidebar::showCounts() {
    for (int index = 0; index < list_->count(); ++index) {
        QListWidgetItem* row = list_->item(index);
        const QString category = row->data(kCategoryRole).toString();
        if (category == category::inbox)
            row->setText(counted(QStringLiteral("Zu prüfen (%lld)"), model_.actionableCount()));
        else if (category == category::waiting)
            row->setText(counted(QStringLiteral("Wartet (%lld)"), model_.waitingCount()));
        else if (category == category::completed)
            row->setText(counted(QStringLiteral("Erledigt (%lld neu)"), model_.unseenCompletedCount()));
        else if (category == category::archiveReview)
            row->setText(counted(QStringLiteral("Archivhinweise (%lld)"), model_.archiveReviewCount()));
    }
}

void InboxSidebar::select(const QString& category) {
    // Without the block, setCurrentItem would emit currentItemChanged and through it
    // categoryChosen. The guard lifts it on either way out.
    const QSignalBlocker quiet(list_);
    for (int index = 0; index < list_->count(); ++index) {
        QListWidgetItem* row = list_->item(index);
        // The flag test keeps headers out of the match.
        if ((row->flags() & Qt::ItemIsSelectable) && row->data(kCategoryRole).toString() == category) {
            list_->setCurrentItem(row);
            return;
        }
    }
    // No row matched, so the highlight and the current item both go; otherwise the previous
    // category would stay marked.
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
}

}  // namespace vaderuzuze::ui
