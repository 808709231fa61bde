/*
 * Builds the empty inbox's page once, in the constructor, from section helpers chosen by
 * hasRoots_; nothing here rebuilds it, so a changed flag takes a new view. Each helper creates its
 * widget under the view and returns it, and adding it to the column's layout hands it over to the
 * column. Clicks go straight to the callbacks stored at construction. AdaptiveGrid works without a
 * QLayout: addTile and resizeEvent both end in arrange, which places the tiles, while
 * heightForWidth repeats the same arithmetic to tell the surrounding layout how tall the result
 * will be. The two must therefore change together.
 */
#include "ui/inbox/inbox_welcome_view.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "coordinator/own_names.hpp"
#include "ui/inbox/suggested_folders.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

constexpr int kColumnWidth = 820;
constexpr int kSectionSpacing = 28;
// Serves both as the tile's own minimum width and as the grid's minimum column width, so that the
// two agree.
constexpr int kTileMinimumWidth = 190;
constexpr int kTileSpacing = 12;
// The floor for a tile's height wherever it is given: the widget's minimum, the size hint and the
// height for a width.
constexpr int kTileMinimumHeight = 66;

// Replaces the alpha rather than scaling it. The colour is taken by value, so the caller's stays
// as it was.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The quaternary fill: a faint grey of the text colour.
QColor quaternaryFill(const QWidget& widget, double opacity) {
    // An opacity of 0.4 gives an alpha of 0.05 and the rest scales with it: 0.6 gives 0.075, 0.8
    // gives 0.1 and 1.0 gives 0.125.
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.05 * opacity / 0.4);
}

// A rounded panel behind a group of the screen's parts.
class Card final : public QFrame {
public:
    // The colours are kept as given, so a card stays in the colours it was built with, while a
    // FolderTile works its own out at every paint.
    Card(QColor fill, QColor border, qreal radius, QWidget* parent)
        : QFrame(parent), fill_(std::move(fill)), border_(std::move(border)), radius_(radius) {}

protected:
    // Does not call QFrame's painting, so a frame shape set on a card would not show.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen of width 1 is centred on the outline, so half a pixel on each side keeps the
        // stroke inside the widget. A card 44 wide has its outline from 0.5 to 43.5 and its stroke
        // from 0 to 44.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A fully transparent border means no pen at all; callers pass Qt::transparent for a card
        // without an outline.
        painter.setPen(border_.alpha() > 0 ? QPen(border_, 1.0) : QPen(Qt::NoPen));
        painter.setBrush(fill_);
        painter.drawRoundedRect(area, radius_, radius_);
    }

private:
    QColor fill_;
    QColor border_;
    qreal radius_;
};

// A folder choice: the whole rounded area is one button.
class FolderTile final : public QPushButton {
public:
    explicit FolderTile(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        // In a dialog an auto-default button can be pressed by Return; a tile should only react
        // when it is chosen itself.
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(kTileMinimumHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // QPushButton's own hint measures its text and icon, and a tile has neither: its content is a
    // layout of labels, so the hint has to come from that layout.
    QSize sizeHint() const override {
        const QSize content = layout() ? layout()->sizeHint() : QSize();
        return {content.width(), std::max(content.height(), kTileMinimumHeight)};
    }
    QSize minimumSizeHint() const override { return {kTileMinimumWidth, kTileMinimumHeight}; }
    bool hasHeightForWidth() const override { return true; }
    // The detail text wraps, so a narrower tile can need more height. totalHeightForWidth includes
    // the layout's margins, and the result never falls below the minimum height.
    int heightForWidth(int width) const override {
        return std::max(layout() ? layout()->totalHeightForWidth(width) : 0, kTileMinimumHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Pressed wins over hovered, hovered over idle, which gives alphas of 0.1, 0.075 and 0.05.
        QColor fill = quaternaryFill(*this, isDown() ? 0.8 : (underMouse() ? 0.6 : 0.4));
        painter.setBrush(fill);
        painter.setPen(hasFocus() ? QPen(accentColor(), 2.0) : QPen(Qt::NoPen));
        // The inset of 1 is half the focus pen's width of 2, so the ring is not cut off at the
        // widget's edge. The fill uses the same outline without focus, so the tile does not change
        // size when focus arrives.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
};

// Mouse events pass through the label to the widget beneath it, so a click on a tile's text or
// symbol is a click on the tile. Returns the same label so that calls can be nested.
QLabel* passive(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* symbolLabel(const char* symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolIcon(symbol).pixmap(size, size));
    // The fixed size keeps the layout from stretching the symbol's label when the row has room to
    // spare.
    label->setFixedSize(size, size);
    return passive(label);
}

// Word wrap makes the label's height depend on its width. Layouts that hold such a label pass this
// on, which is why the tiles and the grid have to answer heightForWidth.
QLabel* wrapped(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// One section of the page: a column without margins of its own, opened by a
// heading where the section has one.
QVBoxLayout* sectionColumn(QWidget* section, int spacing, const QString& heading = {}) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    if (!heading.isEmpty()) {
        QLabel* label = plainLabel(heading, section);
        makeHeading(label, 1.1);
        column->addWidget(label);
    }
    return column;
}

}  // namespace

// ---- AdaptiveGrid

AdaptiveGrid::AdaptiveGrid(int minimumColumnWidth, int spacing, QWidget* parent)
    : QWidget(parent), minimumColumnWidth_(minimumColumnWidth), spacing_(spacing) {
    // Says in the size policy too that the height follows from the width, in agreement with
    // hasHeightForWidth.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The grid becomes the tile's parent and so its owner, but tiles_ keeps plain pointers that are
// not cleared when a tile is deleted: a tile has to stay until the grid goes. setParent hides a
// widget that changes its parent, so tiles added before the grid is shown appear with it, and a
// later one needs its own show().
void AdaptiveGrid::addTile(QWidget* tile) {
    tile->setParent(this);
    tiles_.append(tile);
    // Places the new tile at once, since adding it need not cause a resize event. The layout above
    // is then told that the hints have changed.
    arrange(width());
    updateGeometry();
}

int AdaptiveGrid::columnsFor(int width) const {
    // n columns need n * minimum + (n - 1) * spacing, and adding one spacing to both sides turns
    // that into a plain division. With 190 and 12, a width of 594 gives 606 / 202 = 3 columns and
    // 593 gives 2. The lower bound of 1 keeps a grid narrower than one column usable and the
    // callers' divisions valid. The count follows from the width alone, not from how many tiles
    // there are.
    return std::max(1, (width + spacing_) / (minimumColumnWidth_ + spacing_));
}

// Adds up the rows as arrange would place them, without moving a tile. With three tiles 66 high, a
// width of 600 gives one row and 66; a width of 400 gives two columns, so two rows and 66 + 12 +
// 66 = 144.
int AdaptiveGrid::heightForWidth(int width) const {
    if (tiles_.isEmpty()) return 0;
    const int columns = columnsFor(width);
    // What the gaps leave is shared equally: (600 - 2 * 12) / 3 = 192. The division rounds down,
    // so a few pixels may stay free at the right edge.
    const int columnWidth = (width - (columns - 1) * spacing_) / columns;
    int height = 0;
    for (int first = 0; first < tiles_.size(); first += columns) {
        int rowHeight = 0;
        for (int index = first; index < std::min<int>(first + columns, static_cast<int>(tiles_.size())); ++index)
            rowHeight = std::max(rowHeight, tiles_[index]->heightForWidth(columnWidth));
        // Spacing counts only between rows, so none is added before the first.
        height += rowHeight + (first > 0 ? spacing_ : 0);
    }
    return height;
}

QSize AdaptiveGrid::sizeHint() const {
    // Asks for the width at which all tiles stand in a single row: three tiles give 3 * 202 - 12 =
    // 594.
    const int width = static_cast<int>(tiles_.size()) * (minimumColumnWidth_ + spacing_) - spacing_;
    return {width, heightForWidth(width)};
}

// The width is that of a single column, so the page can shrink until the tiles stand one below the
// other.
QSize AdaptiveGrid::minimumSizeHint() const {
    // The height of the widest arrangement: the height at a given width
    // comes from heightForWidth. The narrowest one's height here made the
    // scrolling page that tall whatever its width, empty below the content.
    return {minimumColumnWidth_, heightForWidth(sizeHint().width())};
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
    // Uses the size carried by the event, so the tiles are in place before the base class handles
    // the resize.
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

void AdaptiveGrid::arrange(int width) {
    // Without a positive width there is no sensible column width. columns_ keeps its value, so the
    // next real arrangement still notices a change.
    if (tiles_.isEmpty() || width <= 0) return;
    const int columns = columnsFor(width);
    const int columnWidth = (width - (columns - 1) * spacing_) / columns;
    int top = 0;
    for (int first = 0; first < tiles_.size(); first += columns) {
        const int last = std::min<int>(first + columns, static_cast<int>(tiles_.size()));
        int rowHeight = 0;
        // Two passes over the row: the first finds the tallest tile, the second gives every tile
        // of the row that height, so their lower edges line up.
        for (int index = first; index < last; ++index)
            rowHeight = std::max(rowHeight, tiles_[index]->heightForWidth(columnWidth));
        for (int index = first; index < last; ++index)
            tiles_[index]->setGeometry((index - first) * (columnWidth + spacing_), top, columnWidth, rowHeight);
        top += rowHeight + spacing_;
    }
    // arrange runs on every resize, so a new layout is requested only when the column count
    // changes. columns_ starts at 0, which makes the first arrangement count as a change.
    if (columns != columns_) {
        columns_ = columns;
        updateGeometry();
    }
}

// ---- InboxWelcomeView

InboxWelcomeView::InboxWelcomeView(bool hasRoots, std::function<void()> addPDFs,
                                   std::function<void(std::optional<support::FileURL>)> addInbox,
                                   std::function<void()> manageRoots, QWidget* parent)
    : QWidget(parent), hasRoots_(hasRoots), addPDFs_(std::move(addPDFs)), addInbox_(std::move(addInbox)),
      manageRoots_(std::move(manageRoots)) {
    // The callbacks and hasRoots_ are already set by the initialiser list, which matters because
    // the helpers called below read the flag while they build.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Lets the page follow the viewport's width, so that texts wrap and the grid rearranges
    // instead of the page keeping its own width. That is also why the horizontal scroll bar can be
    // off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("welcomeColumn"));
    column->setMaximumWidth(kColumnWidth);
    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(8, 24, 8, 24);
    sections->setSpacing(kSectionSpacing);
    // The column has the only stretch factor above 0, so it takes the width first, up to its
    // maximum of 820. What is left goes to the two stretches and centres it: a page 1000 wide
    // leaves 90 on each side.
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);

    sections->addWidget(introduction());
    if (hasRoots_) {
        sections->addWidget(watchingCard());
    } else {
        sections->addWidget(firstPDFCard());
        sections->addWidget(folderChoices());
    }
    sections->addWidget(nextSteps());
    // Takes up spare height, so the sections stay together at the top of a tall window.
    sections->addStretch(1);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
}

QWidget* InboxWelcomeView::introduction() {
    auto* section = new QWidget(this);
    QVBoxLayout* column = sectionColumn(section, 8);

    // Starts without a parent; addLayout below makes it part of the column, which then owns it.
    // The inner rows of the other sections are built the same way.
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(6);
    labelRow->addWidget(symbolLabel(hasRoots_ ? "tray" : "sparkles", 14, section));
    QLabel* label =
        plainLabel(hasRoots_ ? QStringLiteral("DEIN EINGANG") : QStringLiteral("WILLKOMMEN BEI VADERUZUZE"), section);
    label->setObjectName(QStringLiteral("welcomeLabel"));
    makeSmall(label);
    makeBold(label);
    makeAccent(label);
    labelRow->addWidget(label);
    labelRow->addStretch(1);
    column->addLayout(labelRow);

    QLabel* title =
        plainLabel(hasRoots_ ? QStringLiteral("Gerade nichts zu prüfen.") : QStringLiteral("Deine PDFs. Gut abgelegt."),
                   section);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    makeBold(title, 2.2);
    column->addWidget(title);

    QLabel* text = wrapped(hasRoots_ ? QStringLiteral("Deine Eingangsordner sind eingerichtet. Neue PDFs erscheinen "
                                                      "hier, sobald Vaderuzuze sie geprüft hat.")
                                     : QStringLiteral("Vaderuzuze hilft dir beim Benennen und Ablegen. Starte mit "
                                                      "wenigen PDFs – du siehst jeden Vorschlag, bevor du eine Ablage "
                                                      "freigibst."),
                           section);
    makeSecondary(text);
    column->addWidget(text);
    return section;
}

// Used by both the first-run card and the watching card. The constructor builds only one of them,
// so a view has one button of this name.
QPushButton* InboxWelcomeView::choosePDFsButton(QWidget* parent) {
    auto* button = new QPushButton(symbolIcon("plus"), QStringLiteral("PDFs auswählen…"), parent);
    button->setObjectName(QStringLiteral("choosePDFs"));
    makeProminent(button);
    // addPDFs_ must hold a callable, since calling an empty std::function throws. The same goes
    // for the other two actions.
    connect(button, &QPushButton::clicked, this, [this] { addPDFs_(); });
    return button;
}

QWidget* InboxWelcomeView::firstPDFCard() {
    auto* card = new Card(withAlpha(accentColor(), 0.045), withAlpha(accentColor(), 0.18), 18, this);
    card->setObjectName(QStringLiteral("firstPDFCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(14);
    auto* tile = new Card(withAlpha(accentColor(), 0.09), QColor(Qt::transparent), 12, card);
    // 44 less a margin of 8 on each side leaves exactly the 28 of the symbol, so the three numbers
    // belong together.
    tile->setFixedSize(44, 44);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(8, 8, 8, 8);
    tileLayout->addWidget(symbolLabel("doc.badge.plus", 28, tile), 0, Qt::AlignCenter);
    heading->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* title = plainLabel(QStringLiteral("Mit ein paar PDFs ausprobieren"), card);
    makeBold(title, 1.25);
    texts->addWidget(title);
    QLabel* text = wrapped(QStringLiteral("Wähle zum Beispiel deine heruntergeladenen Rechnungen. Vaderuzuze liest sie "
                                          "lokal und schlägt passende Dateinamen vor."),
                           card);
    makeSecondary(text);
    texts->addWidget(text);
    // The stretch gives the texts all the width beside the symbol, which is the width they wrap
    // to.
    heading->addLayout(texts, 1);
    column->addLayout(heading);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    actions->addWidget(choosePDFsButton(card));
    // Dropping PDFs on the pane is the pane's business; this only says so.
    QLabel* hint = wrapped(QStringLiteral("Oder PDFs aus dem Dateimanager hierher ziehen"), card);
    makeSecondary(hint);
    actions->addWidget(hint, 1);
    column->addLayout(actions);

    auto* note = new QHBoxLayout;
    note->setSpacing(6);
    note->addWidget(symbolLabel("checkmark.shield", 14, card));
    QLabel* noteText = wrapped(QStringLiteral("Das Hinzufügen verändert deine Originale nicht."), card);
    makeSmall(noteText);
    makeSecondary(noteText);
    note->addWidget(noteText, 1);
    column->addLayout(note);
    return card;
}

QWidget* InboxWelcomeView::folderChoices() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("folderChoices"));
    QVBoxLayout* column = sectionColumn(section, 10, QStringLiteral("Oder gleich einen Eingangsordner einrichten"));
    QLabel* text = wrapped(QStringLiteral("Dann musst du neue PDFs nicht einzeln hinzufügen. Wähle den Ordner "
                                          "ausdrücklich aus; eine automatische Ablage wird damit noch nicht aktiviert."),
                           section);
    makeSecondary(text);
    column->addWidget(text);

    // Inside the page's side margins of 8 the grid is at most 804 wide, which holds four columns
    // of 192; the three tiles then fill the first three.
    auto* grid = new AdaptiveGrid(kTileMinimumWidth, kTileSpacing, section);
    grid->setObjectName(QStringLiteral("folderTiles"));
    grid->addTile(folderButton(QStringLiteral("Downloads"), QStringLiteral("Für Dateien aus deinem Browser"),
                               "arrow.down.circle", downloadsSuggestion()));
    grid->addTile(folderButton(QStringLiteral("NAS-Sync"), QStringLiteral("Für deinen synchronisierten Eingang"),
                               "externaldrive", nasSyncSuggestion()));
    grid->addTile(folderButton(QStringLiteral("Anderer Ordner"), QStringLiteral("Einen eigenen Eingang auswählen"),
                               "folder", std::nullopt));
    column->addWidget(grid);
    return section;
}

// Builds a button whose face is made of child labels. Each of them has to be passive, or it would
// stand between the pointer and the button. The tile starts as the view's child and moves to the
// grid in addTile.
QPushButton* InboxWelcomeView::folderButton(const QString& title, const QString& detail, const char* symbol,
                                            std::optional<support::FileURL> suggestion) {
    auto* tile = new FolderTile(this);
    tile->setObjectName(QStringLiteral("folderTile"));
    setPlainToolTip(tile, title + QStringLiteral(" im Ordnerdialog auswählen und bestätigen"));
    // The button has no text of its own, so assistive technology needs the name set here.
    tile->setAccessibleName(title + QStringLiteral(" als Eingangsordner auswählen"));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel* icon = symbolLabel(symbol, 18, tile);
    row->addWidget(icon);
    QLabel* name = passive(plainLabel(title, tile));
    makeBold(name);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(symbolLabel("chevron.right", 10, tile));
    column->addLayout(row);
    QLabel* text = passive(wrapped(detail, tile));
    makeSmall(text);
    makeSecondary(text);
    column->addWidget(text);
    // The suggestion is captured by value because the click comes long after this call has
    // returned. An empty one is passed on as it is, as for the tile that lets the user pick any
    // folder.
    connect(tile, &QPushButton::clicked, this, [this, suggestion] { addInbox_(suggestion); });
    return tile;
}

QWidget* InboxWelcomeView::watchingCard() {
    auto* card = new Card(quaternaryFill(*this, 0.4), QColor(Qt::transparent), 16, this);
    card->setObjectName(QStringLiteral("watchingCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(symbolLabel("doc.badge.plus", 18, card));
    QLabel* title = plainLabel(QStringLiteral("Du kannst auch jetzt PDFs hinzufügen"), card);
    makeHeading(title, 1.1);
    heading->addWidget(title, 1);
    column->addLayout(heading);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addWidget(choosePDFsButton(card));
    auto* manage = new QPushButton(QStringLiteral("Eingangsordner verwalten"), card);
    manage->setObjectName(QStringLiteral("manageRoots"));
    // Keeps Return in a dialog from pressing this button by default.
    manage->setAutoDefault(false);
    connect(manage, &QPushButton::clicked, this, [this] { manageRoots_(); });
    actions->addWidget(manage);
    actions->addStretch(1);
    column->addLayout(actions);

    // The name of the place comes from own_names, so this sentence follows that constant instead
    // of repeating its text.
    QLabel* note = wrapped(QStringLiteral("Fehlt eine Datei? Prüfe unter ") +
                                   QString::fromStdString(own_names::quoted(own_names::kWatchedFolders)) +
                                   QStringLiteral(", ob ihr Eingangsordner aktiv und verfügbar ist."),
                           card);
    makeSecondary(note);
    column->addWidget(note);
    return card;
}

QWidget* InboxWelcomeView::step(const QString& number, const QString& title, const QString& detail) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // A card of 24 by 24 with a radius of 12 is drawn as a circle; changing the size means
    // changing the radius to half of it.
    auto* circle = new Card(quaternaryFill(*this, 1.0), QColor(Qt::transparent), 12, row);
    circle->setFixedSize(24, 24);
    auto* circleLayout = new QVBoxLayout(circle);
    circleLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* digit = plainLabel(number, circle);
    digit->setAlignment(Qt::AlignCenter);
    makeSmall(digit);
    makeBold(digit);
    circleLayout->addWidget(digit);
    // Aligned to the top, so the number stays beside the title when the detail wraps to several
    // lines.
    layout->addWidget(circle, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* name = plainLabel(title, row);
    makeHeading(name, 1.0);
    texts->addWidget(name);
    QLabel* text = wrapped(detail, row);
    makeSecondary(text);
    texts->addWidget(text);
    layout->addLayout(texts, 1);
    return row;
}

// Shown in both states of the page. The numbers are plain text given here, so adding or moving a
// step means renumbering by hand.
QWidget* InboxWelcomeView::nextSteps() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("nextSteps"));
    QVBoxLayout* column = sectionColumn(section, 12, QStringLiteral("So geht es danach weiter"));
    column->addWidget(step(QStringLiteral("1"), QStringLiteral("Vorschlag prüfen"),
                           QStringLiteral("Name und Ablageziel ansehen und bei Bedarf ändern.")));
    column->addWidget(step(QStringLiteral("2"), QStringLiteral("Ablage freigeben"),
                           QStringLiteral("Du entscheidest. Für deinen ersten Test kannst du das Original behalten "
                                          "und eine Kopie ablegen.")));
    column->addWidget(step(QStringLiteral("3"), QStringLiteral("Wiederholungen vereinfachen"),
                           QStringLiteral("Speichere ein bestätigtes Ablageprofil. Automatik schaltest du später "
                                          "ausdrücklich ein.")));
    QLabel* note = wrapped(
        QStringLiteral("KI und Gmail sind optional. Für deinen ersten lokalen PDF-Test brauchst du beides nicht."),
        section);
    makeSmall(note);
    makeSecondary(note);
    column->addWidget(note);
    return section;
}

}  // namespace vaderuzuze::ui
