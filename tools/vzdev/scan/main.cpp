#include "../command_list.hpp"
#include "../commands.hpp"
#include "support/heap_reuse.hpp"

namespace {
constexpr vzdev::CommandRun kRuns[] = {
    {"scan", &vzdev::scanCommand},
    {"reload", &vzdev::reloadCommand},
    {"discover", &vzdev::discoverCommand},
    {"analyze", &vzdev::analyzeCommand},
    {"file", &vzdev::filingCommand},
    {"history", &vzdev::historyCommand},
    {"profile", &vzdev::profileChangeCommand},
    {"copies", &vzdev::copiesCommand},
};
}  // namespace

// vzdev-scan COMMAND ARGUMENTS...: started by vzdev (and by vzdev-tools for
// `file --data` and `profile --save`/`--remove`), which lists the commands.
int main(int argc, char** argv) {
    // As the application: reading, filing and compression work through
    // large page pictures.
    support::keepLargeBlocksForReuse();
    return vzdev::runCommand(kRuns, argc, argv);
}
