#include "ui/widgets/render_when_shown.hpp"

#include <QEvent>
#include <QWidget>

#include <utility>

namespace vaderuzuze::ui {

RenderWhenShown::RenderWhenShown(QWidget* screen, std::function<void()> render)
    : QObject(screen), screen_(screen), render_(std::move(render)) {
    screen_->installEventFilter(this);
}

void RenderWhenShown::changed() {
    if (!screen_->isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    render_();
}

bool RenderWhenShown::eventFilter(QObject* watched, QEvent* event) {
    // Before the screen paints for the first time since it was hidden.
    if (watched == screen_ && event->type() == QEvent::Show && stale_) {
        stale_ = false;
        render_();
    }
    return false;
}

}  // namespace vaderuzuze::ui
