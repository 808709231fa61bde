#include "ui/widgets/sheet_presentation.hpp"

#include <QChildEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <utility>

#include "ui/widgets/screen_room.hpp"

namespace vaderuzuze::ui {
namespace {

QList<QPointer<QDialog>>& presentedSheets() {
    static QList<QPointer<QDialog>> sheets;
    return sheets;
}

void withoutDefaultButtons(QDialog& dialog) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Buttons a sheet adds after it was presented (a page that changes) get
// the same treatment when they are shown.
class NoDefaultButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
            if (auto* dialog = qobject_cast<QDialog*>(watched)) withoutDefaultButtons(*dialog);
        return false;
    }
};

// A sheet is never taller than the screen's free area, and lies inside it
// when it opens and whenever it grows (a sheet whose content arrives after
// it opened grows under the screen's lower edge otherwise). Besides, a
// window manager that is slow to take a new sheet can apply the sheet's
// first resize as a move to the screen's corner, with the title bar above
// the screen: while the sheet is new, a frame the manager puts outside the
// screen is moved back over the sheet's window. The manager's frame comes
// with no event of its own, and on a busy machine after its placement (a
// sheet placed by its window's corner then has its title bar above the
// screen): so the new sheet's frame is also looked at in turns, until the
// manager has framed it inside the screen and the sheet is new no more.
class KeepInsideTheScreen final : public QObject {
public:
    explicit KeepInsideTheScreen(QDialog* sheet) : QObject(sheet), sheet_(sheet), look_(this) {
        shown_.start();
        // Found by its name where a sheet's being new must have ended.
        look_.setObjectName(QStringLiteral("newSheetLook"));
        look_.setInterval(kLookEvery);
        connect(&look_, &QTimer::timeout, this, [this] { lookWhileNew(); });
        look_.start();
    }

    // Lowers the sheet's least and largest height to the room the screen
    // leaves it.
    void lowerToTheScreen() {
        const int room = roomOnTheScreen(*sheet_).height();
        if (sheet_->minimumHeight() > room) sheet_->setMinimumHeight(room);
        if (sheet_->maximumHeight() > room) sheet_->setMaximumHeight(room);
    }

    // Lowers the shown sheet so and moves it inside the screen.
    void fit() {
        if (!sheet_->isVisible()) return;
        lowerToTheScreen();
        keepInsideTheScreen(*sheet_);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show) later(&KeepInsideTheScreen::fit);
        if (type == QEvent::Resize) {
            const auto* resized = static_cast<const QResizeEvent*>(event);
            if (resized->size().height() > resized->oldSize().height()) later(&KeepInsideTheScreen::fit);
        }
        if ((type == QEvent::Move || type == QEvent::Resize) && justShown_ && event->spontaneous())
            later(&KeepInsideTheScreen::framed);
        return false;
    }

private:
    static constexpr std::chrono::milliseconds kWatchedAfterShowing{3000};
    static constexpr std::chrono::milliseconds kLookEvery{100};
    // Where no manager frames windows, a sheet is new no longer after this.
    static constexpr std::chrono::milliseconds kNeverFramed{20000};

    void lookWhileNew() {
        if (!sheet_->isVisible()) return;
        const bool framedNow = isFramed(*sheet_);
        if (framedNow) framed();
        const bool inside = sheet_->screen() && sheet_->screen()->availableGeometry().contains(currentFrame(*sheet_));
        const auto age = std::chrono::milliseconds(shown_.elapsed());
        if (inside && age >= kWatchedAfterShowing && (framedNow || age >= kNeverFramed)) {
            look_.stop();
            justShown_ = false;
        }
    }

    // In a later turn: the sheet's own resizing and the manager's answers
    // have ended by then.
    void later(void (KeepInsideTheScreen::*step)()) {
        QTimer::singleShot(0, this, [this, step] { (this->*step)(); });
    }

    // The manager framed or placed the sheet: its frame is known now.
    void framed() {
        const QScreen* screen = sheet_->screen();
        if (!screen || !sheet_->isVisible()) return;
        const QRect available = screen->availableGeometry();
        const QRect frame = currentFrame(*sheet_);
        if (!available.contains(frame)) {
            const QWidget* window = sheet_->parentWidget() ? sheet_->parentWidget()->window() : nullptr;
            sheet_->move(sheetFrameOrigin(frame.size(), window ? currentFrame(*window) : available, available));
        }
        fit();
    }

    QDialog* sheet_;
    QElapsedTimer shown_;
    QTimer look_;
    bool justShown_ = true;
};

}  // namespace

QPoint sheetFrameOrigin(QSize frame, const QRect& windowFrame, const QRect& available) {
    const QPoint centred = windowFrame.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // A frame larger than the screen keeps its top left corner (and title
    // bar) on it.
    const int x = std::max(available.left(), std::min(centred.x(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(centred.y(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

void presentSheet(QWidget* window, QDialog* dialog, std::function<void()> closed) {
    QWidget* topLevel = window ? window->window() : nullptr;
    dialog->setParent(topLevel, dialog->windowFlags() | Qt::Sheet | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    withoutDefaultButtons(*dialog);
    dialog->installEventFilter(new NoDefaultButtons(dialog));

    auto& sheets = presentedSheets();
    sheets.removeAll(QPointer<QDialog>());
    sheets.append(QPointer<QDialog>(dialog));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, closed = std::move(closed)] {
        presentedSheets().removeAll(QPointer<QDialog>(dialog));
        if (closed) closed();
    });
    auto* keeper = new KeepInsideTheScreen(dialog);
    dialog->installEventFilter(keeper);
    // Shown no taller than the screen, not only made so a moment later.
    keeper->lowerToTheScreen();
    dialog->show();
}

bool anyWindowShowsSheet() {
    const auto& sheets = presentedSheets();
    return std::any_of(sheets.begin(), sheets.end(),
                       [](const QPointer<QDialog>& sheet) { return sheet && sheet->isVisible(); });
}

}  // namespace vaderuzuze::ui
