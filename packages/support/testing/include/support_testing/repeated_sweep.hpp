#pragma once
// The loop of a helper program that sweeps for leftovers in a process of
// its own, as the next start of the application does, while a test makes
// work folders beside it.
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <iostream>

namespace support::testing {

// Standard input has ended (the test closed it).
inline bool inputEnded() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return false;
    char byte = 0;
    return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

// Sweeps once and prints "sweeping", then sweeps again and again until
// standard input ends and prints "removed N in M sweeps"; `sweep` returns
// how many folders it removed. The program's exit status.
inline int sweepUntilInputEnds(const std::function<int()>& sweep) {
    long removed = sweep();
    long sweeps = 1;
    std::cout << "sweeping" << std::endl;
    while (!inputEnded()) {
        removed += sweep();
        ++sweeps;
    }
    std::cout << "removed " << removed << " in " << sweeps << " sweeps" << std::endl;
    return 0;
}

}  // namespace support::testing
