#pragma once
// Handing a file to the desktop: open it in the user's default program, or
// show it in the file manager. Screens take this as a collaborator, so that
// tests record the requests instead of starting programs.
#include <QDBusConnection>

#include <memory>
#include <optional>
#include <string>

#include "support/file_url.hpp"

namespace vaderuzuze::ui {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Both say whether the desktop took the request. A desktop without a
    // program for it takes nothing and says nothing itself: the screen that
    // asked says so in its status line (desktopFailureMessage).
    virtual bool open(const support::FileURL& file) = 0;
    virtual bool reveal(const support::FileURL& file) = 0;
};

enum class DesktopRequest { open, reveal };

// The status line for a request the desktop did not take, with the path it
// was about.
std::string desktopFailureMessage(DesktopRequest request, const support::FileURL& file);

// Opens the file through the desktop, as "PDF ansehen" and "Datei öffnen"
// do; the status line when that failed, none when the desktop took it. A
// file that is no longer there is named as gone and never handed over: the
// desktop would only say that it has no program for it.
std::optional<std::string> openInDesktop(DesktopServices& desktop, const support::FileURL& file);

// Opening through QDesktopServices; revealing through the freedesktop file
// manager interface on the session bus, or, where no file manager answers
// there, by opening the folder that holds the file. `bus` is the session
// bus unless a test hands its own.
std::shared_ptr<DesktopServices> systemDesktopServices();
std::shared_ptr<DesktopServices> systemDesktopServices(const QDBusConnection& bus);

}  // namespace vaderuzuze::ui
