#include "ui/inbox/inbox_detail_pane.hpp"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/own_names.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/content_unavailable_view.hpp"
#include "ui/inbox/dropped_files.hpp"
#include "ui/profiles/exact_copies_view.hpp"
#include "ui/profiles/filing_profiles_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/connections/adapter_checks.hpp"
#include "ui/connections/archive_review_view.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/inbox/inbox_welcome_view.hpp"
#include "ui/inbox/observed_roots_view.hpp"
#include "ui/inbox/status_line_words.hpp"
#include "ui/history/operation_history_view.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryItem;
using document_library::LibraryRootRole;

constexpr int kMargin = 24;
constexpr int kSpacing = 16;
constexpr int kTitlePixels = 28;
constexpr int kSearchWidth = 300;
constexpr double kHighlightOpacity = 0.08;

// The categories whose list can be searched.
bool isSearchable(const QString& category) {
    return category == category::inbox || category == category::waiting || category == category::completed ||
           category == category::all || category == category::ignored;
}

QWidget* emptyScreen(const char* name, QWidget* parent) {
    auto* screen = new QWidget(parent);
    screen->setObjectName(QString::fromLatin1(name));
    return screen;
}

}  // namespace

InboxDetailPane::InboxDetailPane(InboxView& window, InboxCoordinator& model, FolderChooser chooseFolder,
                                 InboxRowServices services, QWidget* parent)
    : QWidget(parent), window_(window), model_(model), chooseFolder_(std::move(chooseFolder)),
      services_(std::move(services)), connectionChecks_(adapterChecks()) {
    setAcceptDrops(true);
    auto* pane = new QVBoxLayout(this);
    pane->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    pane->setSpacing(kSpacing);
    pane->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    buildHeader(pane);
    buildContent(pane, chooseFolder_);
    buildStatusLine(pane);

    for (auto signal : {&InboxCoordinator::itemsChanged, &InboxCoordinator::rootsChanged})
        connect(&model_, signal, this, &InboxDetailPane::render);
    // Busy and pending decisions change only what is enabled, and the
    // status line; the rows stay as they are.
    connect(&model_, &InboxCoordinator::busyChanged, this, [this] {
        renderEnabled();
        renderStatus();
    });
    for (auto signal : {&InboxCoordinator::isScanningChanged, &InboxCoordinator::pendingDecisionsChanged})
        connect(&model_, signal, this, &InboxDetailPane::renderEnabled);
    connect(&model_, &InboxCoordinator::statusChanged, this, &InboxDetailPane::renderStatus);
}

void InboxDetailPane::buildHeader(QVBoxLayout* layout) {
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = plainLabel(QString(), header_);
    title_->setObjectName(QStringLiteral("title"));
    QFont font = title_->font();
    font.setPixelSize(kTitlePixels);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    search_ = new QLineEdit(header_);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Dokument suchen"));
    search_->setAccessibleName(QStringLiteral("Dokumente nach Dateiname durchsuchen"));
    search_->setMaximumWidth(kSearchWidth);
    search_->setMinimumWidth(kSearchWidth / 2);
    // A file dragged over the field is for the pane, not a text to insert.
    search_->setAcceptDrops(false);
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { window_.setSearch(text); });
    row->addWidget(search_, 1, Qt::AlignVCenter);
    layout->addWidget(header_);

    hint_ = plainLabel(QStringLiteral("Vergleiche Name und Ablageort. Akzeptieren f\u00FChrt den Vorschlag aus; "
                                      "\u00C4ndern \u00F6ffnet die Details. Archivhinweise beruhen auf Stichproben, "
                                      "nicht auf einer vollst\u00E4ndigen Duplikatpr\u00FCfung."),
                       this);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWordWrap(true);
    makeSecondary(hint_);
    layout->addWidget(hint_);
}

void InboxDetailPane::buildContent(QVBoxLayout* layout, FolderChooser chooseSubfolder) {
    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("content"));

    InboxRowFactory factory;
    factory.make = [this](const LibraryItem& item, InboxRowKind kind, QWidget* parent) {
        return makeRow(item, kind, parent);
    };
    factory.update = [](QWidget* row, InboxRowKind kind, const LibraryItem& item) {
        if (kind == InboxRowKind::comparison)
            static_cast<FilingComparisonRow*>(row)->setItem(item);
        else
            static_cast<InboxItemRow*>(row)->setItem(item);
    };
    list_ = new InboxItemList(std::move(factory), content_);
    list_->setFocusPredecessor(search_);
    content_->addWidget(list_);

    unavailable_ = new ContentUnavailableView(content_);
    content_->addWidget(unavailable_);

    roots_ = new ObservedRootsView(
        model_, [this] { window_.chooseRoot(LibraryRootRole::inbox, std::nullopt); }, std::move(chooseSubfolder),
        content_);
    roots_->setObjectName(QStringLiteral("observedRoots"));
    content_->addWidget(roots_);
    archiveReview_ = new ArchiveReviewView(
        model_, [this](const LibraryItem& item) { window_.setEditing(item); }, content_);
    // The profiles screen lives as long as the window: what the user left
    // in its editor is still there on the next visit.
    profiles_ = new FilingProfilesView(model_, std::nullopt,
                                       FilingProfilesServices{chooseFolder_, services_.updates}, content_);
    profiles_->setObjectName(QStringLiteral("profilesScreen"));
    // The screens made afresh on every visit (connection, exact copies)
    // hold their places with an empty widget until the first one.
    connection_ = emptyScreen("connectionScreen", content_);
    copies_ = emptyScreen("copiesScreen", content_);
    for (QWidget* screen : std::initializer_list<QWidget*>{archiveReview_, profiles_, connection_, copies_})
        content_->addWidget(screen);
    layout->addWidget(content_, 1);
}

void InboxDetailPane::buildStatusLine(QVBoxLayout* layout) {
    statusLine_ = new QWidget(this);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    auto* line = new QHBoxLayout(statusLine_);
    line->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(statusLine_);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    // Idle, the indicator is gone for the eye and the screen reader alike,
    // and the text beside it stays where it was.
    QSizePolicy keep = progress_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keep);
    line->addWidget(progress_, 0, Qt::AlignVCenter);
    // One line: a status longer than the window ends in "…", and the
    // whole of it is the tool tip.
    status_ = new ClampedLabel(1, statusLine_);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    makeSmall(status_);
    makeSecondary(status_);
    line->addWidget(status_, 1, Qt::AlignVCenter);
    layout->addWidget(statusLine_);
}

QWidget* InboxDetailPane::makeRow(const LibraryItem& item, InboxRowKind kind, QWidget* parent) {
    const support::UUID id = item.id;
    // The rows' actions look the item up when they run: the row may show a
    // newer value by then.
    auto current = [this, id]() -> std::optional<LibraryItem> {
        for (const LibraryItem& each : model_.items())
            if (each.id == id) return each;
        return std::nullopt;
    };
    if (kind == InboxRowKind::comparison) {
        FilingComparisonRowServices services{chooseFolder_, services_.desktop, services_.checkTarget};
        auto* row = new FilingComparisonRow(
            model_, item,
            [this, current] {
                if (auto shown = current()) window_.setEditing(std::move(*shown));
            },
            std::move(services), parent);
        return row;
    }
    InboxItemRowServices services{services_.desktop};
    return new InboxItemRow(
        model_, item,
        [this, current] {
            if (auto shown = current()) window_.setEditing(std::move(*shown));
        },
        [this, current] {
            if (auto shown = current()) window_.setHistory(std::move(*shown));
        },
        [this, current] {
            if (auto shown = current()) window_.openInspector(*shown);
        },
        std::move(services), parent);
}

void InboxDetailPane::noteSelectionInputs() {
    SelectionInputs now{model_.sharedItems(), model_.roots(), window_.category(), window_.search()};
    if (selectionInputs_ && *selectionInputs_ == now) return;
    selectionInputs_ = std::move(now);
    categoryEmpty_ = window_.categoryIsEmpty();
    visibleKnown_ = false;
}

void InboxDetailPane::render() {
    const QString& category = window_.category();
    const QString& search = window_.search();
    noteSelectionInputs();
    const bool inbox = category == category::inbox;

    // Rule 1: the welcome screen of an empty inbox stands alone.
    header_->setVisible(!(inbox && categoryEmpty_ && search.isEmpty()));
    title_->setText(window_.title());
    // A search keeps its field, so that a search that hides everything can
    // be cleared.
    search_->setVisible(isSearchable(category) && (!categoryEmpty_ || !search.isEmpty()));
    if (search_->text() != search) search_->setText(search);
    // Rule 2.
    hint_->setVisible(inbox && !categoryEmpty_);

    // Rule 3.
    if (category != category::history) dropHistory();
    if (category == category::history) {
        showHistory();
    } else if (category == category::archiveReview) {
        content_->setCurrentWidget(archiveReview_);
    } else if (category == category::roots) {
        content_->setCurrentWidget(roots_);
    } else if (category == category::profiles) {
        showProfiles();
    } else if (category == category::connection) {
        showConnection();
    } else if (category == category::copies) {
        showCopies();
    } else {
        if (!visibleKnown_) {
            std::vector<LibraryItem> visible = searched(window_.categoryItems(), search);
            visibleEmpty_ = visible.empty();
            if (!visibleEmpty_) list_->show(std::move(visible));
            visibleKnown_ = true;
        }
        if (!visibleEmpty_) {
            content_->setCurrentWidget(list_);
            // One list serves every category: a new one starts at its top,
            // not where the last one was left.
            if (listCategory_ != category) list_->verticalScrollBar()->setValue(0);
            listCategory_ = category;
        } else if (inbox && search.isEmpty()) {
            showWelcome();
        } else if (search.isEmpty()) {
            unavailable_->show(QStringLiteral("Noch keine Eintr\u00E4ge"), "tray",
                               QStringLiteral("Hier erscheinen die zugeh\u00F6rigen Dokumente und Aktionen."));
            content_->setCurrentWidget(unavailable_);
        } else {
            unavailable_->show(QStringLiteral("Keine passenden Dokumente"), "magnifyingglass",
                               QStringLiteral("Versuche einen anderen Suchbegriff."));
            content_->setCurrentWidget(unavailable_);
        }
    }
    renderEnabled();
    renderStatus();
}

void InboxDetailPane::showHistory() {
    if (history_ == nullptr) {
        if (!services_.desktop) services_.desktop = systemDesktopServices();
        history_ = new OperationHistoryView(model_, services_.desktop, content_);
        history_->setObjectName(QStringLiteral("historyScreen"));
        content_->addWidget(history_);
    }
    content_->setCurrentWidget(history_);
}

void InboxDetailPane::dropHistory() {
    if (history_ == nullptr) return;
    // Later: a click of the screen may still be under way; an action it
    // started runs on without it.
    content_->removeWidget(history_);
    history_->setObjectName(QString());
    history_->deleteLater();
    history_ = nullptr;
}

void InboxDetailPane::showConnection() {
    // Each visit starts the screen afresh, without a result; a check still
    // running on the screen left behind finishes unseen.
    if (content_->currentWidget() != connection_) {
        auto* fresh = new AnalysisConnectionView(connectionChecks_, content_);
        fresh->setObjectName(QStringLiteral("connectionScreen"));
        content_->insertWidget(content_->indexOf(connection_), fresh);
        content_->removeWidget(connection_);
        connection_->deleteLater();
        connection_ = fresh;
    }
    content_->setCurrentWidget(connection_);
}

void InboxDetailPane::showProfiles() { content_->setCurrentWidget(profiles_); }

void InboxDetailPane::showCopies() {
    // Each visit starts the screen afresh, which computes at once; a
    // computation of the screen left behind finishes unseen.
    if (content_->currentWidget() != copies_) {
        auto* fresh = new ExactCopiesView(model_, content_);
        fresh->setObjectName(QStringLiteral("copiesScreen"));
        fresh->setEnabled(!model_.busy());
        content_->insertWidget(content_->indexOf(copies_), fresh);
        content_->removeWidget(copies_);
        copies_->setObjectName(QString());
        copies_->deleteLater();
        copies_ = fresh;
    }
    content_->setCurrentWidget(copies_);
}

void InboxDetailPane::showWelcome() {
    const bool hasRoots = window_.hasInboxRoots();
    if (welcome_ == nullptr || welcomeHasRoots_ != hasRoots) {
        if (welcome_) {
            // Later: a click of the old screen may still be under way.
            content_->removeWidget(welcome_);
            welcome_->setObjectName(QString());
            welcome_->deleteLater();
        }
        welcome_ = new InboxWelcomeView(
            hasRoots, [this] { window_.choosePDFs(); },
            [this](std::optional<support::FileURL> suggestion) {
                window_.chooseRoot(LibraryRootRole::inbox, std::move(suggestion));
            },
            [this] { window_.setCategory(category::roots); }, content_);
        welcome_->setObjectName(QStringLiteral("welcome"));
        welcomeHasRoots_ = hasRoots;
        content_->addWidget(welcome_);
        welcome_->setEnabled(!model_.busy());
    }
    content_->setCurrentWidget(welcome_);
}

void InboxDetailPane::renderEnabled() {
    const bool busy = model_.busy();
    // While an operation runs these screens' controls are inert; a change
    // that slips through anyway is dropped by the coordinator.
    for (QWidget* screen : {static_cast<QWidget*>(roots_), static_cast<QWidget*>(profiles_), copies_})
        screen->setEnabled(!busy);
    if (welcome_) welcome_->setEnabled(!busy);
    list_->setEnabledRows(busy, model_.isScanning(), model_.pendingDecisions());
}

void InboxDetailPane::renderStatus() {
    const bool busy = model_.busy();
    // A way out the line names is one the user reaches for that operation
    // from the page the line stands on.
    const own_names::Screen words = statusLineWords(window_.category(), window_.search(), model_.statusOperation(),
                                                    model_.items(), model_.roots());
    const QString status = QString::fromStdString(own_names::inWordsOf(words, model_.status()));
    // Rule 4: nothing left to check and nothing running says the welcome
    // screen (or the empty search) enough.
    noteSelectionInputs();
    const bool quiet = !busy && window_.category() == category::inbox && categoryEmpty_ &&
                       status.startsWith(QStringLiteral("0 zu pr\u00FCfen"));
    statusLine_->setVisible(!quiet);
    progress_->setVisible(busy);
    // A path the line names keeps what tells it from the other targets of
    // the operation it speaks of, as the sheets showing them keep it.
    QStringList kindred;
    for (const std::string& path : model_.statusKindredPaths()) kindred << QString::fromStdString(path);
    status_->setKindredPaths(kindred);
    status_->setFullText(status);
}

// ---- Drop target

QColor InboxDetailPane::dropHighlight() {
    QColor colour = accentColor();
    colour.setAlphaF(static_cast<float>(kHighlightOpacity));
    return colour;
}

void InboxDetailPane::setTargeted(bool targeted) {
    if (targeted == window_.targeted()) return;
    window_.setTargeted(targeted);
    update();
}

void InboxDetailPane::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setTargeted(true);
}

void InboxDetailPane::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setTargeted(true);
}

void InboxDetailPane::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void InboxDetailPane::dropEvent(QDropEvent* event) {
    // Qt sends no leave after a drop.
    setTargeted(false);
    if (model_.busy() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Even an empty list is imported: the coordinator then reports zeros.
    std::vector<support::FileURL> files = droppedPDFs(event->mimeData()->urls());
    CoordinatorOperation importing = [files = std::move(files)](InboxCoordinator& coordinator) {
        return coordinator.importFiles(files);
    };
    startLater(model_, std::move(importing));
}

void InboxDetailPane::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!window_.targeted()) return;
    QPainter painter(this);
    painter.fillRect(rect(), dropHighlight());
}

}  // namespace vaderuzuze::ui
