/*
 * Stacks a heading, one exchangeable screen and a status line, and lets render() choose the screen
 * from the window's category, search and visible items. The coordinator's signals call render()
 * directly; nothing here listens to the window, so a change of its state needs a call from
 * outside. The folder screen lives as long as the column, while the history and welcome screens
 * are made when first needed and discarded when they no longer fit.
 */
#include "ui/inbox_detail_column.hpp"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/inbox_categories.hpp"
#include "ui/inbox_view.hpp"
#include "ui/inbox_welcome_view.hpp"
#include "ui/observed_roots_view.hpp"
#include "ui/operation_history_view.hpp"
#include "ui/text_styles.hpp"

namespace vaderuzuze::ui {

using document_library::LibraryRootRole;

InboxDetailColumn::InboxDetailColumn(InboxView& window, InboxCoordinator& model, FolderChooser chooseSubfolder,
                                     QWidget* parent)
    : QWidget(parent), window_(window), model_(model) {
    auto* pane = new QVBoxLayout(this);
    pane->setContentsMargins(24, 24, 24, 24);
    pane->setSpacing(16);
    title_ = plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("title"));
    makeHeading(title_, 2.0);
    pane->addWidget(title_);

    screens_ = new QStackedWidget(this);
    empty_ = new QWidget(screens_);
    // The first widget added becomes current, so the column shows this blank page until render()
    // is first called.
    screens_->addWidget(empty_);
    roots_ = new ObservedRootsView(
        model_, [this] { window_.chooseRoot(LibraryRootRole::inbox, std::nullopt); }, std::move(chooseSubfolder),
        screens_);
    screens_->addWidget(roots_);
    pane->addWidget(screens_, 1);

    status_ = plainLabel(QString(), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    makeSecondary(status_);
    pane->addWidget(status_);

    for (auto signal : {&InboxCoordinator::itemsChanged, &InboxCoordinator::rootsChanged,
                        &InboxCoordinator::busyChanged, &InboxCoordinator::statusChanged})
        connect(&model_, signal, this, &InboxDetailColumn::render);
}

void InboxDetailColumn::render() {
    const QString& category = window_.category();
    // A search without hits is no welcome case: it keeps the heading and falls through to the
    // blank page.
    const bool welcome =
        category == category::inbox && window_.search().isEmpty() && window_.visible().empty();
    // The welcome screen stands alone, without the heading above it.
    title_->setVisible(!welcome);
    title_->setText(window_.title());
    if (welcome) {
        showWelcome();
    } else if (category == category::roots) {
        screens_->setCurrentWidget(roots_);
    } else if (category == category::history) {
        showHistory();
    } else {
        screens_->setCurrentWidget(empty_);
    }
    // While an operation runs the screens' controls are inert; a change
    // that slips through anyway is dropped by the coordinator.
    if (category != category::history) dropHistory();
    roots_->setEnabled(!model_.busy());
    // showWelcome() may have made this screen just above, so a new one is disabled in the same
    // pass while the coordinator is busy.
    if (welcome_) welcome_->setEnabled(!model_.busy());

    const QString status = QString::fromStdString(model_.status());
    status_->setText(status);
    setPlainToolTip(status_, status);
}

void InboxDetailColumn::showHistory() {
    if (history_ == nullptr) {
        history_ = new OperationHistoryView(model_, systemDesktopServices(), screens_);
        screens_->addWidget(history_);
    }
    screens_->setCurrentWidget(history_);
}

// render() calls this after another screen has become current, so removing the old one does not
// change the page shown.
void InboxDetailColumn::dropHistory() {
    if (history_ == nullptr) return;
    // Later: a click of the screen may still be under way; an action it
    // started runs on without it.
    screens_->removeWidget(history_);
    // removeWidget() leaves the screen a child of screens_ until the deferred deletion; with its
    // name cleared, a lookup by name no longer finds it meanwhile.
    history_->setObjectName(QString());
    history_->deleteLater();
    history_ = nullptr;
}

void InboxDetailColumn::showWelcome() {
    const bool hasRoots = window_.hasInboxRoots();
    // The screen takes hasRoots only in its constructor call, so when hasInboxRoots() goes from
    // false to true the old screen is replaced; an unchanged value reuses it.
    if (welcome_ == nullptr || welcomeHasRoots_ != hasRoots) {
        if (welcome_) {
            // Later: a click of the old screen may still be under way.
            screens_->removeWidget(welcome_);
            welcome_->setObjectName(QString());
            welcome_->deleteLater();
        }
        welcome_ = new InboxWelcomeView(
            hasRoots, [this] { window_.choosePDFs(); },
            [this](std::optional<support::FileURL> suggestion) {
                window_.chooseRoot(LibraryRootRole::inbox, std::move(suggestion));
            },
            [this] { window_.setCategory(category::roots); }, screens_);
        welcome_->setObjectName(QStringLiteral("welcome"));
        welcomeHasRoots_ = hasRoots;
        screens_->addWidget(welcome_);
    }
    screens_->setCurrentWidget(welcome_);
}

}  // namespace vaderuzuze::ui
