/*
 * Keeps the second press of a double click from a button with an event filter that the button
 * itself owns.
 */
#include "ui/widgets/single_click_button.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QObject>

namespace vaderuzuze::ui {
namespace {

class DoubleClickSwallower final : public QObject {
public:
    using QObject::QObject;

protected:
    // True ends the event here; ordinary presses and releases pass.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MouseButtonDblClick; }
};

}  // namespace

void takeSingleClicksOnly(QAbstractButton* button) { button->installEventFilter(new DoubleClickSwallower(button)); }

}  // namespace vaderuzuze::ui
