#pragma once
// Handing a file to the desktop: open it in the user's default program, or
// show it in the file manager. Screens take this as a collaborator, so that
// tests record the requests instead of starting programs.
#include <QDBusConnection>

#include <memory>

#include "support/file_url.hpp"

namespace vaderuzuze::ui {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Neither reports an outcome: the desktop shows its own message when
    // it cannot do what was asked.
    virtual void open(const support::FileURL& file) = 0;
    virtual void reveal(const support::FileURL& file) = 0;
};

// Opening through QDesktopServices; revealing through the freedesktop file
// manager interface on the session bus, or, where no file manager answers
// there, by opening the folder that holds the file. `bus` is the session
// bus unless a test hands its own.
std::shared_ptr<DesktopServices> systemDesktopServices();
std::shared_ptr<DesktopServices> systemDesktopServices(const QDBusConnection& bus);

}  // namespace vaderuzuze::ui
