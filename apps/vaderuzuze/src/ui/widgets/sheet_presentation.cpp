#include "ui/widgets/sheet_presentation.hpp"

#include <QChildEvent>
#include <QDialog>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <utility>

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

}  // namespace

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
    dialog->show();
}

bool anyWindowShowsSheet() {
    const auto& sheets = presentedSheets();
    return std::any_of(sheets.begin(), sheets.end(),
                       [](const QPointer<QDialog>& sheet) { return sheet && sheet->isVisible(); });
}

}  // namespace vaderuzuze::ui
