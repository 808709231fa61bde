// A second process that sweeps the temporary folder ($TMPDIR) for the
// leftovers of a prefix, again and again, as the next start of the
// application does, until its standard input ends.
//
//   temporary_folder_sweeper PREFIX
//
// Prints "sweeping" once it has swept once, and at the end "removed N in M
// sweeps".
#include <poll.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "support/locked_temporary_folder.hpp"

namespace {

bool inputEnded() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return false;
    char byte = 0;
    return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string prefix = argv[1];
    long removed = support::removeLeftoverTemporaryFolders(prefix);
    long sweeps = 1;
    std::cout << "sweeping" << std::endl;
    while (!inputEnded()) {
        removed += support::removeLeftoverTemporaryFolders(prefix);
        ++sweeps;
    }
    std::cout << "removed " << removed << " in " << sweeps << " sweeps" << std::endl;
    return 0;
}
