/*
 * Builds the controls for one watched folder once and fills them from a record each time display
 * runs; until then they show no record. Each binding ties a control to the record in both
 * directions: a reader kept in readers_ shows the value, and a user's action sends actions_.change
 * a small function that edits the record. The row itself thus never writes to the record it was
 * shown. The role is fixed at construction and decides which controls exist, while the list of
 * excluded subfolders is the one part rebuilt on every display.
 */
#include "ui/inbox/observed_root_row.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/single_click_button.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;

// The picker's value for "no interval": an absent interval shows as this
// and choosing it stores the interval as absent, never as 0 seconds.
constexpr double kNoInterval = 0;

QLabel* noteLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    makeSmall(label);
    makeSecondary(label);
    return label;
}

// The returned line has no parent yet: the caller must add it to a layout, which then owns it. The
// closing stretch keeps the title and control together at the left.
QHBoxLayout* labelled(const QString& title, QWidget* control, QWidget* parent) {
    auto* line = new QHBoxLayout;
    line->addWidget(plainLabel(title, parent));
    line->addWidget(control);
    line->addStretch(1);
    return line;
}

}  // namespace

// The order of the calls below is the order on screen. role_ is set before them because the header
// and the role's controls read it. exclusionsOpen is only the starting state; later changes are
// reported through actions_.exclusionsToggled, so a caller can pass the last one to a new row.
ObservedRootRow::ObservedRootRow(support::UUID id, LibraryRootRole role, ObservedRootRowActions actions,
                                 bool exclusionsOpen, QWidget* parent)
    : QFrame(parent), id_(id), role_(role), actions_(std::move(actions)) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    buildHeader(layout);

    auto* mutations = new QCheckBox(QStringLiteral("Umbenennen und Verschieben nach Freigabe erlauben"), this);
    mutations->setObjectName(QStringLiteral("allowsMutations"));
    binding(mutations, &Root::allowsMutations);
    layout->addWidget(mutations);

    buildRoleControls(layout);

    // The tick only changes the flag in the record; the row starts no analysis itself.
    auto* consent = new QCheckBox(QStringLiteral("Dokumenttext dieses Ordners zur KI-Analyse freigeben"), this);
    consent->setObjectName(QStringLiteral("cloudAnalysisConsent"));
    binding(consent, &Root::cloudAnalysisConsent);
    layout->addWidget(consent);
    layout->addWidget(noteLabel(
        QStringLiteral("Verwendet ausschließlich deinen vorhandenen ChatGPT-Plan. Neue Eingänge werden "
                       "bevorzugt; der anfängliche Bestand wird nicht automatisch zur KI geschickt. Bis "
                       "zu drei Analyseversuche pro Tag für die gesamte App; keine API-Abrechnung. Ohne "
                       "Freigabe bleiben Dokumentinhalte lokal."),
        this));

    buildExclusions(layout, exclusionsOpen);

    auto* stop = new QPushButton(QStringLiteral("Beobachtung entfernen"), this);
    stop->setObjectName(QStringLiteral("stopWatching"));
    stop->setToolTip(QStringLiteral("Dateien bleiben unverändert."));
    takeSingleClicksOnly(stop);
    // Only reports the wish; the row neither stops anything nor removes itself.
    connect(stop, &QPushButton::clicked, this, [this] { actions_.stopWatching(); });
    layout->addWidget(stop, 0, Qt::AlignLeft);
}

void ObservedRootRow::buildHeader(QVBoxLayout* layout) {
    auto* header = new QHBoxLayout;
    // One line, as the path below: a name longer than the row ends in "…".
    name_ = pathLabel(this, false, 1);
    name_->setObjectName(QStringLiteral("name"));
    makeHeading(name_);
    header->addWidget(name_);
    // Set once and left alone by display, since the role of a row does not change.
    QLabel* roleLabel = plainLabel(role_ == LibraryRootRole::inbox ? QStringLiteral("Eingang · live")
                                                                   : QStringLiteral("Archiv · Intervall"),
                                   this);
    roleLabel->setObjectName(QStringLiteral("role"));
    makeSecondary(roleLabel);
    header->addWidget(roleLabel);
    header->addStretch(1);
    auto* enabled = new QCheckBox(QStringLiteral("Aktiv"), this);
    enabled->setObjectName(QStringLiteral("enabled"));
    // display reads the same flag for the status line, where a folder that is off shows as paused.
    binding(enabled, &Root::enabled);
    header->addWidget(enabled);
    layout->addLayout(header);

    // One line: a path longer than the row ends in "…", the whole of it
    // in the tool tip.
    path_ = new ClampedLabel(1, this);
    path_->setObjectName(QStringLiteral("path"));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    makeSmall(path_);
    layout->addWidget(path_);

    // The folder's note may name its files.
    status_ = pathLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    makeSmall(status_);
    makeSecondary(status_);
    layout->addWidget(status_);
}

void ObservedRootRow::buildRoleControls(QVBoxLayout* layout) {
    if (role_ == LibraryRootRole::inbox) {
        // "Diese Freigabe" means the check box for renaming and moving, which the constructor adds
        // just before this call. The note has to stay directly below it.
        layout->addWidget(noteLabel(QStringLiteral("Ohne diese Freigabe bleibt die Quelle erhalten. "
                                                   "Bestätigte Arbeitskopien sind möglich."),
                                    this));
        auto* priority = new QComboBox(this);
        priority->setObjectName(QStringLiteral("inboxPriority"));
        // The item data is the number stored in the record, and the smaller one is the higher
        // priority: -1 for high, 0 for normal, 1 for low. The reader below wraps the record's
        // value in the same type, so that findData compares like with like.
        priority->addItem(QStringLiteral("Hoch"), QVariant::fromValue<qlonglong>(-1));
        priority->addItem(QStringLiteral("Normal"), QVariant::fromValue<qlonglong>(0));
        priority->addItem(QStringLiteral("Niedrig"), QVariant::fromValue<qlonglong>(1));
        binding(
            priority,
            [](const Root& root) { return QVariant::fromValue<qlonglong>(root.schedule.inboxPriority); },
            [](Root& root, const QVariant& value) { root.schedule.inboxPriority = value.toLongLong(); });
        layout->addLayout(labelled(QStringLiteral("Priorität"), priority, this));
        // The controls below are for archives only, so an inbox row has no interval picker.
        return;
    }

    auto* plausibility = new QCheckBox(QStringLiteral("Archiv auf unklare Dateinamen prüfen"), this);
    plausibility->setObjectName(QStringLiteral("archivePlausibilityEnabled"));
    binding(plausibility, &Root::archivePlausibilityEnabled);
    layout->addWidget(plausibility);
    layout->addWidget(noteLabel(QStringLiteral("Standardmäßig wird nur der Bestand erfasst. Diese Option "
                                               "liest lokal verfügbare PDFs und sammelt Hinweise getrennt "
                                               "unter Archivhinweise."),
                                this));
    auto* interval = new QComboBox(this);
    interval->setObjectName(QStringLiteral("archiveInterval"));
    // The values are seconds: 900 is 15 minutes, 3600 an hour and 86400 a day.
    interval->addItem(QStringLiteral("Nur beim Start und manuell"), QVariant(kNoInterval));
    interval->addItem(QStringLiteral("Alle 15 Minuten"), QVariant(900.0));
    interval->addItem(QStringLiteral("Stündlich"), QVariant(3600.0));
    interval->addItem(QStringLiteral("Täglich"), QVariant(86400.0));
    binding(
        interval,
        [](const Root& root) { return QVariant(root.schedule.archiveIntervalSeconds.value_or(kNoInterval)); },
        [](Root& root, const QVariant& value) {
            const double seconds = value.toDouble();
            // Comparing doubles exactly is sound here, because the value comes unchanged from the
            // item data. Choosing the first option clears the interval, and value_or in the reader
            // turns the absent interval back into that option.
            root.schedule.archiveIntervalSeconds =
                seconds == kNoInterval ? std::nullopt : std::optional<double>(seconds);
        });
    layout->addLayout(labelled(QStringLiteral("Bestand abgleichen"), interval, this));
}

// The title button works as a fold for the body below it. Its text, with the count, is set by
// displayExclusions, so the count can be read while the body is closed.
void ObservedRootRow::buildExclusions(QVBoxLayout* layout, bool open) {
    exclusionsTitle_ = new QToolButton(this);
    exclusionsTitle_->setObjectName(QStringLiteral("exclusions"));
    exclusionsTitle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exclusionsTitle_->setAutoRaise(true);
    exclusionsTitle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    layout->addWidget(exclusionsTitle_);

    exclusionsBody_ = new QWidget(this);
    auto* body = new QVBoxLayout(exclusionsBody_);
    body->setContentsMargins(16, 0, 0, 0);
    // Holds nothing but the lines of the excluded folders, so displayExclusions can empty it
    // without touching the button for adding one.
    exclusionLines_ = new QVBoxLayout;
    body->addLayout(exclusionLines_);
    auto* exclude = new QPushButton(QStringLiteral("Unterordner ausschließen…"), exclusionsBody_);
    exclude->setObjectName(QStringLiteral("excludeSubfolder"));
    connect(exclude, &QPushButton::clicked, this, [this] { actions_.excludeSubfolder(); });
    body->addWidget(exclude, 0, Qt::AlignLeft);
    exclusionsBody_->setVisible(open);
    layout->addWidget(exclusionsBody_);

    connect(exclusionsTitle_, &QToolButton::clicked, this, [this] {
        // isHidden tells whether the body itself was hidden; isVisible would also be false while
        // any parent is not shown. Read before the change, it gives the new state: a body hidden
        // now is open after the click.
        const bool isOpen = exclusionsBody_->isHidden();
        exclusionsTitle_->setArrowType(isOpen ? Qt::DownArrow : Qt::RightArrow);
        exclusionsBody_->setVisible(isOpen);
        actions_.exclusionsToggled(isOpen);
    });
}

// The reader keeps a plain pointer to the control, which is a child of the row and so has to last
// as long as display may be called.
void ObservedRootRow::binding(QCheckBox* control, bool Root::*field) {
    readers_.push_back([control, field](const Root& root) { control->setChecked(root.*field); });
    // clicked, not toggled: only the user's click stores; showing a record
    // must never store it back.
    connect(control, &QCheckBox::clicked, this, [this, field](bool on) {
        // The edit carries only the field and its new value, not a copy of the record. It is
        // applied to whatever record the receiver passes in, so other fields changed since the
        // last display are kept.
        actions_.change([field, on](Root& root) { root.*field = on; });
    });
}

void ObservedRootRow::binding(QComboBox* picker, std::function<QVariant(const Root&)> read,
                              std::function<void(Root&, const QVariant&)> write) {
    // A stored value that no option stands for selects nothing.
    readers_.push_back([picker, read = std::move(read)](const Root& root) {
        // findData returns -1 when no item matches, and setting that index leaves the picker
        // blank: an interval of 3600 selects "Stündlich", one of 1800 nothing.
        picker->setCurrentIndex(picker->findData(read(root)));
    });
    // activated comes only from the user's choice, so setting the index in the reader stores
    // nothing. It also comes when the same option is picked again, which sends the change once
    // more.
    connect(picker, &QComboBox::activated, this, [this, picker, write = std::move(write)](int index) {
        const QVariant value = picker->itemData(index);
        actions_.change([write, value](Root& root) { write(root, value); });
    });
}

// May be called any number of times. The note may be null and is read only during the call. The
// status has an order: a folder that is off shows "Pausiert" even if it has a note, then comes the
// note, and without one the folder counts as not yet checked.
void ObservedRootRow::display(const Root& root, const std::string* note) {
    name_->setFullText(displayPath(root.url.lastPathComponent()));
    path_->setFullText(displayPath(root.url.path()));
    if (!root.enabled)
        status_->setFullText(QStringLiteral("Pausiert"));
    else if (note)
        status_->setFullText(QString::fromStdString(*note));
    else
        status_->setFullText(QStringLiteral("Noch nicht geprüft"));
    for (const auto& read : readers_) read(root);
    displayExclusions(root);
}

void ObservedRootRow::displayExclusions(const Root& root) {
    exclusionsTitle_->setText(QStringLiteral("Ausgeschlossene Unterordner (") +
                              QString::number(root.excludedPaths.size()) + QStringLiteral(")"));
    // takeAt returns null once the layout is empty, which ends the loop. It hands the item over to
    // the caller, and deleting an item does not delete its widget, so both are deleted here.
    while (QLayoutItem* item = exclusionLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const support::FileURL& excluded : root.excludedPaths) {
        auto* line = new QWidget(exclusionsBody_);
        line->setObjectName(QStringLiteral("exclusion"));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        auto* path = new ClampedLabel(1, line);
        path->setFullText(displayPath(excluded.path()));
        path->setObjectName(QStringLiteral("exclusionPath"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        makeSmall(path);
        // The stretch gives the path all the width the button leaves, so the buttons line up at
        // the right.
        lineLayout->addWidget(path, 1);
        auto* remove = new QPushButton(QStringLiteral("Entfernen"), line);
        remove->setObjectName(QStringLiteral("removeExclusion"));
        takeSingleClicksOnly(remove);
        // The folder is copied into the handler, because the reference belongs to the record being
        // displayed, which need not exist any more when the click comes.
        connect(remove, &QPushButton::clicked, this, [this, excluded] {
            actions_.change([excluded](Root& current) {
                auto& paths = current.excludedPaths;
                // Removes by value, not by position, so the right entry goes even if the list has
                // changed since it was shown. Equal entries all go, and a folder no longer in the
                // list leaves it unchanged.
                paths.erase(std::remove(paths.begin(), paths.end(), excluded), paths.end());
            });
        });
        lineLayout->addWidget(remove);
        exclusionLines_->addWidget(line);
    }
}

}  // namespace vaderuzuze::ui
