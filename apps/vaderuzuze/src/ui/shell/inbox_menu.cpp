/*
 * Builds the inbox menu from the coordinator's state and turns chosen entries into coordinator
 * calls or the caller's actions. Coordinator signals and the menu's aboutToShow lead to rebuild(),
 * which takes a snapshot of counts and flags, compares it with the last one and replaces the
 * entries only when they differ. Chosen entries run their function in a later turn of the event
 * loop, so those functions check again that the coordinator, and a task to be cancelled, still
 * exist.
 */
#include "ui/shell/inbox_menu.hpp"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QTimer>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "support/date.hpp"
#include "ui/widgets/literal_text.hpp"
#include "ui/actions/root_operations.hpp"

namespace vaderuzuze::ui {

using document_library::LibraryItemState;

// One pass over the items fills ready, review and automatic; the other totals come from the
// coordinator. Three ready items of which one is an archive review give ready = 2.
InboxMenuCounts InboxMenuCounts::of(const InboxCoordinator& model) {
    InboxMenuCounts counts;
    for (const auto& item : model.items()) {
        switch (item.state) {
            case LibraryItemState::ready:
                if (!model.isArchiveReview(item)) ++counts.ready;
                break;
            case LibraryItemState::review:
                if (!model.isArchiveReview(item)) ++counts.review;
                break;
            case LibraryItemState::completed:
                // The proposal is optional, so a completed item without one counts as not
                // automatic.
                if (item.filingProposal && item.filingProposal->automationEligible) ++counts.automatic;
                break;
            default:
                break;
        }
    }
    counts.waiting = model.waitingCount();
    counts.completed = model.completedCount();
    counts.unseenCompleted = model.unseenCompletedCount();
    for (const auto& profile : model.profiles())
        if (profile.automationEnabled) ++counts.activeProfiles;
    return counts;
}

QList<QKeySequence> settingsShortcuts() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (keys.isEmpty()) keys.append(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    return keys;
}

QList<QKeySequence> quitShortcuts() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence controlQ(Qt::CTRL | Qt::Key_Q);
    // Prepended, so that Ctrl+Q is the primary shortcut, the one a menu entry displays; the
    // platform's own keys stay valid behind it.
    if (!keys.contains(controlQ)) keys.prepend(controlQ);
    return keys;
}

InboxMenu::InboxMenu(InboxCoordinator& model, Actions actions, QObject* parent)
    : QObject(parent), model_(&model), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    connect(menu_.get(), &QMenu::aboutToShow, this, &InboxMenu::rebuild);
    // The loop variable has one deduced type, so a signal added here must have the same signature
    // as the others.
    for (auto changed : {&InboxCoordinator::itemsChanged, &InboxCoordinator::busyChanged,
                         &InboxCoordinator::profilesChanged, &InboxCoordinator::rootsChanged,
                         &InboxCoordinator::seenCompletionsChanged})
        connect(&model, changed, this, &InboxMenu::rebuild);
    // Fills the menu at once, so it has entries before the first signal or showing.
    rebuild();
}

InboxMenu::~InboxMenu() = default;

// A disabled entry serves as a plain line of text that cannot be chosen.
QAction* InboxMenu::addText(const QString& text) {
    QAction* action = menu_->addAction(withoutShortcutMarks(text));
    action->setEnabled(false);
    return action;
}

QAction* InboxMenu::addItem(const QString& text, std::function<void()> act) {
    QAction* action = menu_->addAction(withoutShortcutMarks(text));
    connect(action, &QAction::triggered, this, [this, act = std::move(act)] {
        // With this object as context, the pending call is dropped if the InboxMenu is destroyed
        // first. The timer holds its own copy of the function, so it outlives the deleted entry.
        QTimer::singleShot(0, this, act);
    });
    return action;
}

void InboxMenu::rebuild() {
    // The QPointer turns null once the coordinator is destroyed. The menu is then emptied, and the
    // snapshot is reset because it no longer describes any entries.
    if (!model_) {
        menu_->clear();
        built_.reset();
        return;
    }
    InboxCoordinator& model = *model_;
    const InboxMenuCounts counts = InboxMenuCounts::of(model);
    // Whatever decides an entry's text, presence or enabled state must be part of this snapshot;
    // otherwise a change in it alone would return early below and leave the old entries standing.
    Built now{counts, model.busy(), model.isWatching(), static_cast<bool>(model.analysisTask())};
    if (built_ && *built_ == now) return;
    built_ = now;
    // Clearing deletes the menu's own entries, so no QAction pointer may be kept across a rebuild.
    menu_->clear();
    const auto number = [](int value) { return QString::number(value); };
    const auto open = [this] {
        if (actions_.openMainWindow) actions_.openMainWindow();
    };

    addText(QString::fromUtf8(kHeading));
    addItem(QString::fromUtf8(kReady) + number(counts.ready), open);
    addItem(QString::fromUtf8(kReview) + number(counts.review), open);
    addItem(QString::fromUtf8(kWaiting) + number(counts.waiting), open);
    addItem(QString::fromUtf8(kCompleted) + number(counts.completed) + QString::fromUtf8(kCompletedJoin) +
                number(counts.unseenCompleted) + QString::fromUtf8(kCompletedNew),
            open);
    // Text only, unlike the counts above it, which open the main window.
    addText(QString::fromUtf8(kAutomatic) + number(counts.automatic));
    addItem(QString::fromUtf8(kHistoryAndFolders), open);
    menu_->addSeparator();

    // While a check runs, this line replaces the profile count; otherwise two enabled profiles
    // give "2 aktive Ablageprofile".
    addText(model.busy() ? QString::fromUtf8(kChecking)
                         : number(counts.activeProfiles) + QString::fromUtf8(kActiveProfiles));
    QAction* check = addItem(QString::fromUtf8(kCheckNow), [this] {
        if (!model_) return;
        CoordinatorOperation fullCheck = [](InboxCoordinator& coordinator) {
            return coordinator.refresh(support::Date::now(), true);
        };
        startLater(*model_, std::move(fullCheck));
    });
    // Disabled while the coordinator is busy; busyChanged leads to the rebuild that enables it
    // again.
    check->setEnabled(!model.busy());
    if (model.isWatching()) {
        addItem(QString::fromUtf8(kPause), [this] {
            if (!model_) return;
            model_->stop();
            // Rebuilt directly, since no signal connected in the constructor is specific to
            // watching; the changed flag swaps this entry for the resuming one.
            rebuild();
        });
    } else {
        addItem(QString::fromUtf8(kResume), [this] {
            if (!model_) return;
            CoordinatorOperation resume = [](InboxCoordinator& coordinator) { return coordinator.start(); };
            // The rebuild is handed over as a callback instead of following the call, because the
            // start is only launched here.
            startLater(*model_, std::move(resume), [this] { rebuild(); });
        });
    }
    if (model.analysisTask()) addItem(QString::fromUtf8(kCancelAnalysis), [this] { cancelAnalysis(); });
    QAction* settings = addItem(QString::fromUtf8(kSettings), [this] {
        if (actions_.openSettings) actions_.openSettings();
    });
    settings->setShortcuts(settingsShortcuts());
    menu_->addSeparator();
    QAction* quit = addItem(QString::fromUtf8(kQuit), [this] {
        if (actions_.quit) actions_.quit();
    });
    quit->setShortcuts(quitShortcuts());
}

void InboxMenu::cancelAnalysis() {
    // The analysis may have ended between building the entry and this deferred call, so the task
    // is looked up afresh.
    if (!model_ || !model_->analysisTask()) return;
    // A copy shares the running task's flag.
    TaskHandle task = *model_->analysisTask();
    task.cancel();
}

}  // namespace vaderuzuze::ui
