/*
 * Turns SIGTERM and SIGINT into a normal end of the event loop: the handler writes a byte to a
 * pipe, and a socket notifier reading it calls exit(0) outside signal context. The application
 * object must exist first, as it owns the notifier.
 */
#include "ui/shell/termination_signals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vaderuzuze::ui {
namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls here: one byte into the pipe.
extern "C" void noteTerminationSignal(int) {
    // The write may change errno under the interrupted code, so it is restored.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void quitOnTerminationSignals() {
    // An open pipe means an earlier call has done the setup.
    if (signalPipe[0] >= 0) return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char drained[16];
        // The read end is non-blocking, so this stops once the pipe is empty.
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = noteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace vaderuzuze::ui
