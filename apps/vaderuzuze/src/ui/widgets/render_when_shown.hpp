#pragma once
// Rebuilding a screen nobody sees is work for nothing, on the main thread,
// at every reload: a change while the screen is hidden is only noted, and
// the screen rebuilds once, when it is shown again.
#include <QObject>

#include <functional>

class QWidget;

namespace vaderuzuze::ui {

class RenderWhenShown final : public QObject {
    Q_OBJECT

public:
    // `render` rebuilds what `screen` shows; the helper belongs to it.
    RenderWhenShown(QWidget* screen, std::function<void()> render);

    // What the screen shows changed: rebuilt now while it is visible,
    // otherwise at its next showing.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* screen_;
    std::function<void()> render_;
    bool stale_ = false;
};

}  // namespace vaderuzuze::ui
