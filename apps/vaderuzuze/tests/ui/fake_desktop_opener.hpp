#pragma once
// Stands in for the desktop's opener (xdg-open and what it starts: the
// browser, the PDF viewer, the file manager) for the whole test run: every
// address the program hands to the desktop through Qt, a file to open, a
// folder to show, the Gmail sign-in page, lands here and starts nothing.
// So the tests behave alike whether or not the machine has xdg-utils, a
// browser or a viewer installed. The screens' own requests are recorded by
// DesktopServicesRecorder; this catches whatever reaches Qt.
#include <QList>
#include <QUrl>

namespace vaderuzuze::testing {

// Takes over the schemes file, http and https; again after a test that put
// a handler of its own in its place.
void installFakeDesktopOpener();

// What reached it so far, oldest first.
QList<QUrl> fakeDesktopOpenerRequests();

}  // namespace vaderuzuze::testing
