/*
 * Gives commands one way to report and leave, `return fail(...)`, with exit code 1 where usage()
 * gives 2.
 */
#include <iostream>

#include "commands.hpp"

namespace vzdev {

int fail(std::string_view message) {
    std::cerr << "vzdev: " << message << '\n';
    return 1;
}

}  // namespace vzdev
