// A second process that sweeps the temporary folder ($TMPDIR) for the
// leftovers of a prefix, again and again, as the next start of the
// application does, until its standard input ends.
//
//   temporary_folder_sweeper PREFIX
//
// Prints "sweeping" once it has swept once, and at the end "removed N in M
// sweeps".
#include <string>

#include "support/locked_temporary_folder.hpp"
#include "support_testing/repeated_sweep.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string prefix = argv[1];
    return support::testing::sweepUntilInputEnds([&] { return support::removeLeftoverTemporaryFolders(prefix); });
}
