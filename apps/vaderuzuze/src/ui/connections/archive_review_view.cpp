/*
 * The screen is a scrolled column: a fixed header, one collapsible group for each archive folder
 * with hints, and a stretch at the end. A change of items or roots rebuilds all groups through
 * render(), which reads the coordinator's lists afresh and carries over only which groups were
 * open. A change of the busy flag rebuilds nothing and just switches the review buttons. Pressing
 * one hands a copy of its item to the callback given to the constructor.
 */
#include "ui/connections/archive_review_view.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <set>
#include <utility>
#include <vector>

#include "coordinator/archive/archive_review.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "ui/widgets/disclosure_section.hpp"
#include "ui/widgets/render_when_shown.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryItem;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;

constexpr int kSpacing = 12;
constexpr int kRowSpacing = 4;
constexpr int kIndent = 22;

}  // namespace

ArchiveReviewView::ArchiveReviewView(InboxCoordinator& model, Review review, QWidget* parent)
    : QWidget(parent), model_(model), review_(std::move(review)) {
    setObjectName(QStringLiteral("archiveReviewScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(kSpacing);
    list_->setAlignment(Qt::AlignTop);

    QLabel* header = plainLabel(QStringLiteral("Archivhinweise werden nach Ordner gesammelt. Sie l\u00F6sen keine "
                                               "automatische KI-Analyse aus und z\u00E4hlen nicht als neue "
                                               "Eing\u00E4nge."),
                                content);
    header->setObjectName(QStringLiteral("header"));
    header->setWordWrap(true);
    makeSmall(header);
    makeSecondary(header);
    list_->addWidget(header);
    // Stays the last entry of the column: render() inserts the groups between the header and this
    // stretch.
    list_->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* rendering = new RenderWhenShown(this, [this] { render(); });
    for (auto signal : {&InboxCoordinator::itemsChanged, &InboxCoordinator::rootsChanged})
        connect(&model_, signal, rendering, &RenderWhenShown::changed);
    // Connected directly, past the deferred rendering, since switching the buttons is cheap and
    // leaves the rows alone.
    connect(&model_, &InboxCoordinator::busyChanged, this, &ArchiveReviewView::renderEnabled);
    render();
}

void ArchiveReviewView::render() {
    // A group the user opened stays open while its folder is listed.
    std::set<support::UUID> expanded;
    // Has to be read before the old groups go; the folder's id is what links an old group to its
    // replacement.
    for (const auto& [id, group] : groups_)
        if (group->expanded()) expanded.insert(id);
    // Each group is detached at once and deleted later. Detaching takes its buttons out of reach
    // of findChildren() in renderEnabled(), and the delayed deletion lets a handler of one of its
    // widgets that is still running finish.
    for (const auto& [id, group] : groups_) {
        list_->removeWidget(group);
        group->setParent(nullptr);
        group->deleteLater();
    }
    groups_.clear();

    const std::vector<LibraryRoot>& roots = model_.roots();
    const auto& items = model_.items();
    // The header sits at index 0. With hints in two folders the groups go to 1 and 2, and the
    // stretch moves on to 3. A skipped folder uses up no index.
    int position = 1;  // after the header
    for (const LibraryRoot& root : roots) {
        if (root.role != LibraryRootRole::archive) continue;
        // Pointers into the coordinator's item list, used only within this pass; what has to last
        // longer is copied in makeRow().
        std::vector<const LibraryItem*> hints;
        // An item without a root belongs to no group; the test for a value comes first because the
        // comparison dereferences it.
        for (const LibraryItem& item : items)
            if (item.rootID && *item.rootID == root.id && isArchiveReview(item, roots)) hints.push_back(&item);
        // A folder without hints gets no group, so its open state is forgotten too: when hints
        // return, the group starts closed.
        if (hints.empty()) continue;

        const QString label = displayPath(root.url.lastPathComponent()) + QStringLiteral(": ") +
                              QString::number(static_cast<qlonglong>(hints.size())) + QStringLiteral(" Hinweise");
        auto* group = new DisclosureSection(label, list_->parentWidget());
        group->setObjectName(QStringLiteral("archiveFolder"));
        group->contentLayout()->setContentsMargins(kIndent, kSpacing / 2, 0, 0);
        group->contentLayout()->setSpacing(kSpacing);
        for (const LibraryItem* hint : hints) group->contentLayout()->addWidget(makeRow(*hint, group->content()));
        group->setExpanded(expanded.count(root.id) > 0);
        list_->insertWidget(position++, group);
        groups_.emplace(root.id, group);
    }
    // New buttons are created enabled, so a rebuild while the coordinator is busy has to switch
    // them off again.
    renderEnabled();
}

QWidget* ArchiveReviewView::makeRow(const LibraryItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("hint"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    QLabel* name = plainLabel(displayPath(item.sourceURL.lastPathComponent()), row);
    name->setObjectName(QStringLiteral("fileName"));
    name->setWordWrap(true);
    layout->addWidget(name);
    QLabel* reason = plainLabel(QString::fromStdString(item.reason), row);
    reason->setObjectName(QStringLiteral("reason"));
    reason->setWordWrap(true);
    makeSmall(reason);
    makeSecondary(reason);
    layout->addWidget(reason);
    auto* review = new QPushButton(QStringLiteral("Pr\u00FCfen"), row);
    review->setObjectName(QStringLiteral("review"));
    review->setAutoDefault(false);
    // The closure holds its own copy of the item, as the coordinator's list may have changed by
    // the time of the click.
    connect(review, &QPushButton::clicked, this, [this, item] {
        if (review_) review_(item);
    });
    layout->addWidget(review, 0, Qt::AlignLeft);
    return row;
}

void ArchiveReviewView::renderEnabled() {
    const bool busy = model_.busy();
    // Finds the buttons by object name at any depth, also inside closed groups, so makeRow() must
    // keep naming them "review".
    for (QPushButton* review : findChildren<QPushButton*>(QStringLiteral("review"))) review->setEnabled(!busy);
}

}  // namespace vaderuzuze::ui
