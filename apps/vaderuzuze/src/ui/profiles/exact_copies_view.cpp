/*
 * Shows files of equal content in groups, lets the user tick two of them and passes that pair to
 * the coordinator for confirmation. A showing of the screen or the button starts a listing; its
 * result replaces the groups, clears the ticks and rebuilds the group widgets. The ticks live in
 * selections_, keyed by the group's revision, and the check boxes merely mirror them, so widgets
 * can be thrown away and rebuilt at any time. A successful confirmation starts a new listing,
 * while the confirmed pairs are read from the coordinator and redrawn when it signals a change.
 */
#include "ui/profiles/exact_copies_view.hpp"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/widgets/literal_text.hpp"
#include "ui/widgets/render_when_shown.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::ExactCopyConfirmation;
using support::FileURL;

constexpr int kGroupSpacing = 8;
constexpr int kGroupPadding = 4;
constexpr int kPairSpacing = 3;
constexpr double kCaption2 = 0.9;

// The captions are narrow strings with characters beyond ASCII, so they are decoded explicitly as
// UTF-8.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The operation itself returns no value, so the list travels through a shared vector. The pointer
// is taken by value and thus lives in the coroutine's frame across the wait; the coordinator is
// held by reference and must outlive it.
QCoro::Task<> listing(InboxCoordinator& model, std::shared_ptr<std::vector<ExactCopyCandidate>> result) {
    QCoro::Task<std::vector<ExactCopyCandidate>> task = model.exactCopyCandidates();
    *result = co_await task;
}

// Both locations are taken by value, because the caller's copies may be gone by the time the
// coroutine resumes. The flag is written after the wait, so it keeps its initial false if the
// confirmation throws.
QCoro::Task<> confirming(InboxCoordinator& model, FileURL first, FileURL second, std::shared_ptr<bool> result) {
    QCoro::Task<bool> task = model.confirmExactCopy(std::move(first), std::move(second));
    *result = co_await task;
}

bool pathLess(const FileURL& a, const FileURL& b) { return textOrderLess(a.path(), b.path()); }

}  // namespace

ExactCopiesView::ExactCopiesView(InboxCoordinator& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch(1);
    refresh_ = new QPushButton(text(kRefresh), this);
    refresh_->setObjectName(QStringLiteral("refresh"));
    refresh_->setAutoDefault(false);
    connect(refresh_, &QPushButton::clicked, this, &ExactCopiesView::refresh);
    toolbar->addWidget(refresh_);
    outer->addLayout(toolbar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The controls take the keyboard; the area follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // Both sections have to be built before the signals are connected and the first rendering
    // runs, since the render methods use their widgets without null checks.
    buildCurrentSection(column);
    column->addSpacing(12);
    buildConfirmedSection(column);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    connect(&model_, &InboxCoordinator::busyChanged, this, &ExactCopiesView::renderEnabled);
    connect(&model_, &InboxCoordinator::exactCopiesChanged, new RenderWhenShown(this, [this] { renderPairs(); }),
            &RenderWhenShown::changed);
    // Nothing has been computed yet, so this pass shows the "no groups" text; the first showing of
    // the screen starts a listing and puts the loading row in its place.
    renderGroups();
    renderPairs();
}

void ExactCopiesView::buildCurrentSection(QVBoxLayout* layout) {
    // The layout must already be installed on a widget, as the constructor does with the scroll
    // area's content; otherwise the parent would be null here.
    QWidget* parent = layout->parentWidget();
    layout->addWidget(sectionTitle(text(kCurrentSection), parent));

    loadingRow_ = new QWidget(parent);
    loadingRow_->setObjectName(QStringLiteral("loading"));
    auto* row = new QHBoxLayout(loadingRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QProgressBar(loadingRow_);
    // A range from 0 to 0 makes Qt draw a moving busy bar, which suits a comparison whose progress
    // is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 8);
    row->addWidget(progress, 0, Qt::AlignVCenter);
    row->addWidget(plainLabel(text(kLoading), loadingRow_), 1);
    layout->addWidget(loadingRow_);

    noGroups_ = plainLabel(text(kNoGroups), parent);
    noGroups_->setObjectName(QStringLiteral("noGroups"));
    noGroups_->setWordWrap(true);
    makeSecondary(noGroups_);
    layout->addWidget(noGroups_);

    // A container of its own for the groups: renderGroups() can empty and refill its layout
    // without disturbing the title and labels above it or the confirmed section below.
    groupBlocks_ = new QWidget(parent);
    groupLines_ = new QVBoxLayout(groupBlocks_);
    groupLines_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(groupBlocks_);
}

void ExactCopiesView::buildConfirmedSection(QVBoxLayout* layout) {
    QWidget* parent = layout->parentWidget();
    layout->addWidget(sectionTitle(text(kConfirmedSection), parent));
    noPairs_ = plainLabel(text(kNoPairs), parent);
    noPairs_->setObjectName(QStringLiteral("noPairs"));
    noPairs_->setWordWrap(true);
    makeSecondary(noPairs_);
    layout->addWidget(noPairs_);
    pairBlocks_ = new QWidget(parent);
    pairLines_ = new QVBoxLayout(pairBlocks_);
    pairLines_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pairBlocks_);
}

void ExactCopiesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing looks again; coming back from a minimised window is not
    // a showing of the screen.
    if (!event->spontaneous()) refresh();
}

void ExactCopiesView::refresh() {
    // Requests do not queue up. One that arrives during a listing is dropped, and loading_ is
    // reset when computed() receives the result.
    if (loading_) return;
    loading_ = true;
    // Shows the loading row and disables the button at once. The previous groups remain on screen
    // until the new list arrives.
    renderGroups();
    auto result = std::make_shared<std::vector<ExactCopyCandidate>>();
    CoordinatorOperation operation = [result](InboxCoordinator& model) { return listing(model, result); };
    // The view may be destroyed while the listing runs. The guarded pointer then reads null and
    // the result is discarded, while the shared vector keeps the operation's target alive in
    // either case.
    QPointer<ExactCopiesView> self(this);
    startLater(model_, std::move(operation), [self, result] {
        if (self) self->computed(std::move(*result));
    });
}

void ExactCopiesView::computed(std::vector<ExactCopyCandidate> candidates) {
    groups_ = exactCopyGroups(std::move(candidates));
    // Revisions are the keys, so without this step old ticks would reappear on a new group with
    // the same revision. It has to come before renderGroups(), which sets each box from
    // selections_.
    selections_.clear();
    loading_ = false;
    renderGroups();
}

void ExactCopiesView::setTicked(const FileURL& file, const std::string& revision, bool ticked) {
    // Creates the set on the first tick. Unticking the last file leaves an empty set behind, which
    // the readers treat the same as a missing one.
    std::set<FileURL>& files = selections_[revision];
    if (ticked)
        files.insert(file);
    else
        files.erase(file);
    // Brings the box in line when the change came from code instead of a click. The selection is
    // updated first, so the toggled signal that setChecked() sends finds the stored state already
    // equal and does not call back in here. After a click the box already has the new state and is
    // left alone.
    for (const ShownGroup& shown : shownGroups_)
        if (shown.revision == revision)
            for (const auto& [url, box] : shown.ticks)
                if (url == file && box->isChecked() != ticked) box->setChecked(ticked);
    renderEnabled();
}

bool ExactCopiesView::isTicked(const FileURL& file, const std::string& revision) const {
    // Looks up with find() because operator[] would insert an entry, which a const method cannot
    // do.
    const auto found = selections_.find(revision);
    return found != selections_.end() && found->second.count(file) > 0;
}

std::vector<FileURL> ExactCopiesView::ticked(const std::string& revision) const {
    const auto found = selections_.find(revision);
    if (found == selections_.end()) return {};
    // The set has its own order, so the files are copied out and sorted by path. That makes the
    // order of a pair independent of which file was ticked first.
    std::vector<FileURL> files(found->second.begin(), found->second.end());
    std::stable_sort(files.begin(), files.end(), pathLess);
    return files;
}

void ExactCopiesView::confirm(const ExactCopyGroup& group) {
    const std::vector<FileURL> pair = ticked(group.revision);
    // Checked here as well as by the button's enabled state, because this method is public and can
    // be called directly.
    if (pair.size() != 2) return;
    // Starts as false, so a refusal or an operation that stores nothing leaves the screen and its
    // ticks as they are.
    auto result = std::make_shared<bool>(false);
    CoordinatorOperation operation = [first = pair[0], second = pair[1], result](InboxCoordinator& model) {
        return confirming(model, first, second, result);
    };
    QPointer<ExactCopiesView> self(this);
    // Refused, the ticks stay: the reason is in the coordinator's status.
    startLater(model_, std::move(operation), [self, result] {
        // The new listing clears the ticks when it ends. The confirmed section is not touched
        // here; it follows the coordinator's own signal.
        if (self && *result) self->refresh();
    });
}

void ExactCopiesView::renderGroups() {
    loadingRow_->setVisible(loading_);
    noGroups_->setVisible(!loading_ && groups_.empty());

    // No handler of these widgets is running: a tick only changes the
    // selection, and a confirmation ends in a later turn.
    while (QLayoutItem* item = groupLines_->takeAt(0)) {
        // takeAt() hands over the layout item, and deleting that item does not delete its widget,
        // so both are deleted. The boxes and the button of a group go with their block, being its
        // children.
        delete item->widget();
        delete item;
    }
    // These entries hold plain pointers into the blocks just deleted, so they must be cleared
    // before renderEnabled() or setTicked() walks them again.
    shownGroups_.clear();

    // Builds the keyboard order as a chain from the refresh button. With two files in the first
    // group it runs refresh, first box, second box, confirm, and then on to the first box of the
    // next group.
    QWidget* previous = refresh_;
    for (std::size_t index = 0; index < groups_.size(); ++index) {
        const ExactCopyGroup& group = groups_[index];
        auto* block = new QWidget(groupBlocks_);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, kGroupPadding, 0, kGroupPadding);
        lines->setSpacing(kGroupSpacing);

        // All files of a group have the same content, so the first one's size speaks for the
        // group. A group must therefore hold at least one candidate.
        const std::int64_t bytes = group.candidates.front().fingerprint.byteCount;
        QLabel* heading = plainLabel(text(kSameContent) + QString::number(bytes) + text(kByte), block);
        heading->setObjectName(QStringLiteral("groupHeading"));
        makeBold(heading);
        lines->addWidget(heading);
        QLabel* revision = selectableLabel(QString::fromStdString(group.revision), block);
        revision->setObjectName(QStringLiteral("groupRevision"));
        makeSmall(revision);
        makeSecondary(revision);
        lines->addWidget(revision);

        ShownGroup shown{group.revision, {}, nullptr};
        for (const ExactCopyCandidate& candidate : group.candidates) {
            auto* box = new QCheckBox(withoutShortcutMarks(displayPath(candidate.url.path())), block);
            box->setProperty("data", true);
            makeSmall(box);
            // Set before the signal is connected, so restoring a tick does not run the handler.
            box->setChecked(isTicked(candidate.url, group.revision));
            // Location and revision are captured by value, since the candidate belongs to groups_,
            // which the next listing replaces. The comparison ends the round trip when setTicked()
            // itself changed the box.
            connect(box, &QCheckBox::toggled, this, [this, url = candidate.url, key = group.revision](bool on) {
                if (isTicked(url, key) != on) setTicked(url, key, on);
            });
            lines->addWidget(box, 0, Qt::AlignLeft);
            setTabOrder(previous, box);
            previous = box;
            shown.ticks.emplace_back(candidate.url, box);
        }
        shown.confirm = new QPushButton(text(kConfirm), block);
        shown.confirm->setObjectName(QStringLiteral("confirm"));
        shown.confirm->setAutoDefault(false);
        // Captures the position instead of a reference, which would dangle once groups_ is
        // replaced. The bounds check covers a list that has become shorter.
        connect(shown.confirm, &QPushButton::clicked, this, [this, index] {
            if (index < groups_.size()) confirm(groups_[index]);
        });
        lines->addWidget(shown.confirm, 0, Qt::AlignLeft);
        setTabOrder(previous, shown.confirm);
        previous = shown.confirm;
        groupLines_->addWidget(block);
        shownGroups_.push_back(std::move(shown));
    }
    // Comes last because it reads shownGroups_, which is complete only now; until then the new
    // confirm buttons have Qt's default enabled state.
    renderEnabled();
}

void ExactCopiesView::renderPairs() {
    // Read afresh from the coordinator on each rendering, so the view keeps no second copy of the
    // pairs that could go out of date.
    const std::vector<ExactCopyConfirmation>& pairs = model_.exactCopies();
    noPairs_->setVisible(pairs.empty());
    while (QLayoutItem* item = pairLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ExactCopyConfirmation& pair : pairs) {
        auto* block = new QWidget(pairBlocks_);
        block->setObjectName(QStringLiteral("pair"));
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(kPairSpacing);
        lines->addWidget(plainLabel(displayPath(pair.firstURL.lastPathComponent()) + QStringLiteral(" = ") +
                                        displayPath(pair.secondURL.lastPathComponent()),
                                    block));
        QLabel* paths = selectableLabel(
            displayPath(pair.firstURL.path()) + QStringLiteral(" \u2194 ") + displayPath(pair.secondURL.path()), block);
        paths->setWordWrap(true);
        makeSmall(paths);
        makeSecondary(paths);
        lines->addWidget(paths);
        QLabel* revisions = selectableLabel(QString::fromStdString(pair.firstRevision) + QStringLiteral(" \u00B7 ") +
                                                QString::fromStdString(pair.secondRevision),
                                            block);
        revisions->setWordWrap(true);
        makeSmall(revisions);
        // Read after makeSmall(), so the factor applies to the already reduced size: a label at 10
        // points ends up at 9.
        QFont smaller = revisions->font();
        smaller.setPointSizeF(smaller.pointSizeF() * kCaption2);
        revisions->setFont(smaller);
        makeSecondary(revisions);
        lines->addWidget(revisions);
        pairLines_->addWidget(block);
    }
}

// Called after each change to what it depends on: the coordinator's busy state, loading_, the
// ticks or the set of shown groups. Confirming needs exactly two ticks, so in a group of three
// equal files ticking the third one disables the button again. The tick boxes themselves stay
// usable while the coordinator is busy.
void ExactCopiesView::renderEnabled() {
    const bool busy = model_.busy();
    refresh_->setEnabled(!loading_ && !busy);
    for (const ShownGroup& shown : shownGroups_)
        shown.confirm->setEnabled(!busy && ticked(shown.revision).size() == 2);
}

}  // namespace vaderuzuze::ui
