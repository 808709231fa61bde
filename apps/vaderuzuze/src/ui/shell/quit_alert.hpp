#pragma once
// The alert that refuses a quit while an update installs. It is shown
// through a presenter, which returns once the user dismissed it: in the
// application a message box, in tests a recorder.
#include <functional>
#include <string>
#include <vector>

namespace vaderuzuze::ui {

struct QuitAlert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
};

using AlertPresenter = std::function<void(const QuitAlert&)>;

// A modal message box over the active window, its texts shown as plain
// text; its one button answers Enter and Escape alike.
void presentInMessageBox(const QuitAlert& alert);

}  // namespace vaderuzuze::ui
