#pragma once
// SIGTERM and SIGINT end the application the orderly way, from the event
// loop: no update gate is asked (nobody could answer it), but the quit
// still runs everything that waits for the application to end.
namespace vaderuzuze::ui {

// Once per process, after the application object exists.
void quitOnTerminationSignals();

}  // namespace vaderuzuze::ui
